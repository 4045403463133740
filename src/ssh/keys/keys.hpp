// Private-key files for public-key authentication: which formats we read and how a key file's
// text and passphrase become a libssh key. OpenSSH and PEM files are read here and their
// encryption removed under checked costs, then handed to libssh's importer; PuTTY .ppk files
// (versions 2 and 3) are read here alone.
#pragma once

#include "core/result.hpp"

#include <libssh/libssh.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace parlowen::ssh {

struct SshKeyFree {
    void operator()(ssh_key k) const noexcept { ssh_key_free(k); }
};
using SshKey = std::unique_ptr<ssh_key_struct, SshKeyFree>;

// The most key-derivation work a key file may ask for. A file states its own cost, and one that
// asks for hours of hashing or gigabytes of memory would tie up the connection that reads it,
// so the cost is checked before anything is derived. Each limit is far above what the usual
// tools write: ssh-keygen 16 bcrypt rounds, OpenSSL 2048 PBKDF2 iterations, PuTTYgen 8 MiB of
// Argon2 memory in one lane with a pass count worth a tenth of a second.
struct KdfLimits {
    std::uint32_t bcrypt_rounds = 1024;            // OpenSSH files ("bcrypt" KDF)
    std::uint64_t pbkdf2_iterations = 10'000'000;  // encrypted PKCS#8 (PBES2, PBES1 and PKCS#12)
    std::uint64_t scrypt_work = std::uint64_t{1} << 24;  // PKCS#8 with scrypt: N times r times p
    std::uint32_t argon2_memory_kib = 256 * 1024;  // PuTTY v3
    std::uint32_t argon2_passes = 1000;
    std::uint32_t argon2_lanes = 64;
    // Memory times passes, in KiB: what the passes sweep through in all (16 GiB).
    std::uint64_t argon2_work_kib = std::uint64_t{16} << 20;
};

// "key derivation too costly: {what} {n} (at most {limit})", e.g. "bcrypt rounds 100000".
std::string kdf_too_costly(std::string_view what, std::uint64_t n, std::uint64_t limit);

// Whether a name read from a key file (a cipher, a key derivation, a key type) may stand in an
// error text as it is: short printable ASCII, so nothing a terminal would act on and nothing
// that is not UTF-8. A name that may not is left out of the text.
bool printable_name(std::string_view name);

// Turns the text of a private-key file into a key. Accepted: OpenSSH ("BEGIN OPENSSH PRIVATE
// KEY"), PEM PKCS#1 ("BEGIN RSA PRIVATE KEY"), SEC1 ("BEGIN EC PRIVATE KEY") and PKCS#8
// ("BEGIN PRIVATE KEY" / "BEGIN ENCRYPTED PRIVATE KEY"), plain or encrypted, and PuTTY .ppk
// versions 2 and 3. An absent passphrase means none was given; a present one (even empty) is
// used as it is. Never asks on a terminal. The error text says what is wrong with the key,
// never anything of the passphrase:
//   "the key is encrypted and no passphrase was given"
//   "wrong passphrase" / "wrong passphrase or damaged key"
//   "not a private key in a known format", "unsupported key type {name}",
//   "unsupported OpenSSH key cipher {name}", "unsupported OpenSSH key derivation {name}",
//   "unsupported PEM key cipher {name}", "unsupported PKCS#8 key encryption {name}",
//   "unsupported PKCS#8 key derivation {name}", "unsupported key file: more than one PEM
//   block", "unsupported PEM key: legacy encryption over PKCS#8", and texts about a damaged or
//   unsupported file (a name only when printable_name allows it);
//   kdf_too_costly's text when the file asks for more than `limits` allow, and
//   "damaged key: {what} {n} is not a count from 1 up" for a count of 0 or below.
Result<SshKey> read_private_key(std::string_view text, const std::optional<std::string>& passphrase,
                                const KdfLimits& limits = {});

// libssh's passphrase callback for its key importers: never asks, so an importer that needs a
// passphrase it was not given fails instead of prompting on a terminal.
int refuse_passphrase_prompt(const char* prompt, char* buf, std::size_t len, int echo, int verify, void* userdata);

}  // namespace parlowen::ssh
