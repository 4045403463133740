// PuTTY's private-key files (.ppk), versions 2 and 3: the text form, the MAC check and the
// AES-256-CBC decryption with either version's key derivation.
#pragma once

#include "ssh/keys/keys.hpp"

namespace parlowen::ssh {

bool looks_like_ppk(std::string_view text);

Result<SshKey> read_ppk(std::string_view text, const std::optional<std::string>& passphrase, const KdfLimits& limits);

}  // namespace parlowen::ssh
