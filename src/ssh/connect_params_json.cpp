/*
 * Turns the page's JSON into connection parameters by way of one table, whose rows pair a key with
 * the function that reads its value and stores it. An object has each of its keys looked up there;
 * an array uses an element's index as the row number. Both forms thus share the same value checks,
 * and the first error ends the read. A field that is not given keeps the default that
 * ConnectParams declares.
 */
#include "ssh/connect_params_json.hpp"

#include "config/json_fields.hpp"
#include "config/json_messages.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <limits>

namespace parlowen::ssh {

namespace {

using config::detail::FieldSource;
using config::detail::Shape;
using P = ConnectParams;

constexpr std::string_view record_name = "struct ConnectParams";

struct Field {
    std::string_view key;
    bool required;
    Status (*read)(FieldSource&, P&);
};

// The member is a template argument, so each use is a plain function whose address fits
// Field::read.
template <std::string P::*M>
Status text(FieldSource& s, P& p) {
    auto v = s.string();
    if (!v) return std::move(v).take_error();
    p.*M = std::move(*v);
    return {};
}

template <std::optional<std::string> P::*M>
Status optional_text(FieldSource& s, P& p) {
    auto v = s.optional_string();
    if (!v) return std::move(v).take_error();
    p.*M = std::move(*v);
    return {};
}

// A port, into `port` or the optional `host_key_port`.
template <auto M>
Status u16(FieldSource& s, P& p) {
    // The limit is applied before the narrowing: 70000 is over 65535 and fails here, so the cast
    // below cannot cut off bits.
    auto v = s.unsigned_int(std::numeric_limits<std::uint16_t>::max(), "u16");
    if (!v) return std::move(v).take_error();
    p.*M = static_cast<std::uint16_t>(*v);
    return {};
}

template <std::uint32_t P::*M>
Status u32(FieldSource& s, P& p) {
    auto v = s.unsigned_int(std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!v) return std::move(v).take_error();
    p.*M = static_cast<std::uint32_t>(*v);
    return {};
}

Status preset(FieldSource& s, P& p) {
    auto v = s.boolean();
    if (!v) return std::move(v).take_error();
    p.apply_quor_preset = *v;
    return {};
}

// The OpenSSH form that known_hosts stores: "SHA256:" and 43 characters of unpadded base64.
bool is_sha256_fingerprint(std::string_view v) {
    constexpr std::string_view head = "SHA256:";
    // 43 characters carry the 32 bytes of a SHA-256 digest: 256 bits at 6 a character make 42.67,
    // rounded up. With the 7 of the head the whole text has 50.
    if (v.size() != head.size() + 43 || !v.starts_with(head)) return false;
    return std::all_of(v.begin() + static_cast<std::ptrdiff_t>(head.size()), v.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    });
}

Status host_key_fingerprint(FieldSource& s, P& p) {
    auto v = s.optional_string();
    if (!v) return std::move(v).take_error();
    // A malformed value could never match a key; it would only come back as a changed key.
    if (*v && !is_sha256_fingerprint(**v)) {
        return fail(config::invalid_value(config::describe_string(**v), "a SHA256 host-key fingerprint"));
    }
    p.host_key_fingerprint = std::move(*v);
    return {};
}

Status forwards(FieldSource& s, P& p) {
    auto v = config::detail::read_forwards(s);
    if (!v) return std::move(v).take_error();
    p.forwards = std::move(*v);
    return {};
}

// Declaration order: the positional form follows it, for its first `positional_count` fields.
constexpr std::size_t positional_count = 16;
// An array's element i goes to row i, so a row inserted or moved among the first 16 would change
// what existing arrays mean; rows 16 to 18 are reached by key only.
const std::array<Field, 19> fields{{
    {"host", true, &text<&P::host>},
    {"port", false, &u16<&P::port>},
    {"user", true, &text<&P::user>},
    {"auth", true, &text<&P::auth>},
    {"serverId", false, &optional_text<&P::server_id>},
    {"password", false, &optional_text<&P::password>},
    {"keyPath", false, &optional_text<&P::key_path>},
    {"passphrase", false, &optional_text<&P::passphrase>},
    {"term", false, &text<&P::term>},
    {"cols", false, &u32<&P::cols>},
    {"rows", false, &u32<&P::rows>},
    {"startup", false, &optional_text<&P::startup>},
    {"cwd", false, &optional_text<&P::cwd>},
    {"applyQuorPreset", false, &preset},
    {"jumpServerId", false, &optional_text<&P::jump_server_id>},
    {"forwards", false, &forwards},
    {"hostKeyFingerprint", false, &host_key_fingerprint},
    {"hostKeyHost", false, &optional_text<&P::host_key_host>},
    {"hostKeyPort", false, &u16<&P::host_key_port>},
}};

}  // namespace

Result<ConnectParams> read_connect_params(const nlohmann::json& value) {
    config::detail::ValueSource src(value);
    auto shape = src.shape();
    if (!shape) return std::move(shape).take_error();
    ConnectParams params;
    if (*shape == Shape::Object) {
        // One bit for each row, set when its key is met: it catches a repeat and later shows which
        // required rows are missing.
        std::bitset<fields.size()> seen;
        auto st = src.members([&](std::string_view key) -> Result<bool> {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].key != key) continue;
                if (seen[i]) return src.at_key(config::duplicate_field(key));
                seen[i] = true;
                if (auto r = fields[i].read(src, params); !r) return std::move(r).take_error();
                return true;
            }
            return false;
        });
        if (!st) return std::move(st).take_error();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // Rows are tried in table order, so an empty object is reported as lacking host,
            // though user and auth are missing too.
            if (fields[i].required && !seen[i]) return src.at_close(config::missing_field(fields[i].key));
        }
        return params;
    }
    if (*shape == Shape::Array) {
        auto count = src.elements(positional_count, [&](std::size_t i) { return fields[i].read(src, params); });
        if (!count) return std::move(count).take_error();
        // Elements may be left out at the end while no required row is among them. For three
        // elements (host, port, user) count is 3 and row 3 is auth, so the error gives length 3.
        for (std::size_t i = *count; i < positional_count; ++i) {
            if (fields[i].required) {
                return src.at_close(config::invalid_length(i, std::string(record_name) + " with 16 elements"));
            }
        }
        return params;
    }
    return src.wrong_type(record_name);
}

}  // namespace parlowen::ssh
