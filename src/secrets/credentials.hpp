// secrets/ owns the secret of each saved server (its login password or key passphrase) in the
// desktop's Secret Service, the commands that reach it, and the export bundle. A secret never
// enters our own files, logs or error texts, and our copies of it are wiped once used.
#pragma once

#include "core/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace parlowen::secrets {

// A secret in memory: move-only, and its bytes are overwritten with zeros when it goes away
// (also the bytes a move leaves behind in a short string's inline buffer).
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text) : text_(text) {}
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText();

    std::string_view view() const noexcept { return text_; }

private:
    std::string text_;
};

// Overwrites the whole buffer of `s` (its capacity, not only its size) with zeros and empties it.
void wipe(std::string& s) noexcept;

// Limits checked before the store is touched. They are ours: the Secret Service sets none. The
// secret's is counted in UTF-16 code units (a character outside the Basic Multilingual Plane
// counts as two), not in UTF-8 bytes, the same length a string on the page has.
inline constexpr std::size_t kMaxServerIdBytes = 513;
inline constexpr std::size_t kMaxSecretUtf16Units = 1280;

// The number of UTF-16 code units of a UTF-8 text; none when it is not valid UTF-8.
std::optional<std::size_t> utf16_units(std::string_view utf8);

// The entry of a server: attributes service = "Parlowen" and user = the id exactly as given,
// label "<id>.Parlowen", secret the UTF-8 text (content type text/plain) in the default
// collection. Only the Secret Service over D-Bus is used; there is no file fallback. A session
// without one (no session bus, or nothing on it provides org.freedesktop.secrets) holds no
// secret: reads find none, deletes have nothing to do, writes fail.

// The stored secret of the id; none when there is no entry (an empty secret is an entry) or no
// Secret Service. Errors: "keyring: {}" when the id cannot address an entry, "keyring get: {}"
// when the service fails.
Result<std::optional<SecretText>> read_secret(std::string_view server_id);

// Stores the secret (any text, the empty one included), replacing an earlier entry of the id in
// one step. Errors: "keyring: {}", "keyring set: {}" (a secret over the limit included; then
// nothing is written); without a Secret Service "keyring set: no Secret Service is available to
// keep it: {why}; the secret was not saved"; with one whose default collection is missing or
// stays locked "keyring set: the keyring is locked or has no default collection; the secret
// was not saved".
Status write_secret(std::string_view server_id, std::string_view secret);

// Removes every entry of the id; a missing entry, or a missing Secret Service, is no error.
// Errors: "keyring: {}", "keyring delete: {}".
Status delete_secret(std::string_view server_id);

}  // namespace parlowen::secrets
