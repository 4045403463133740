#include "bundle/bundle_document.hpp"
#include "core/unicode.hpp"

#include "bundle/bundle_io.hpp"
#include "config/bundle_records.hpp"
#include "config/json_forms.hpp"
#include "config/json_messages.hpp"
#include "config/json_stream.hpp"
#include "config/json_text.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <limits>
#include <unordered_map>

namespace parlowen::bundle {

namespace {

using config::JsonStream;

constexpr std::string_view kExpected = "struct Bundle";
constexpr std::string_view kExpectedLength = "struct Bundle with 7 elements";

enum Field : std::size_t { kVersion, kFolders, kServers, kSnippets, kSecrets, kKeys, kKnownHosts, kFieldCount };
constexpr std::array<std::string_view, kFieldCount> kFieldKeys = {"version", "folders", "servers", "snippets",
                                                                  "secrets", "keys",    "known_hosts"};
// Every member but known_hosts, which reads as null when it is missing.
constexpr std::size_t kRequiredFields = kKnownHosts;

// The most bytes append_json_string writes for `text`: "\u00xx" for every byte, and quotes.
std::size_t escaped_bound(std::string_view text) { return 6 * text.size() + 2; }

// Space the secret-bearing members can take, so the document's buffer is sized before they go in.
std::size_t tail_bound(const Bundle& b) {
    std::size_t n = 64;  // member names, brackets, separators, the closing brace
    for (const auto& s : b.secrets) n += escaped_bound(s.server_id) + escaped_bound(s.secret.view()) + 2;
    for (const auto& k : b.keys) {
        n += 40 + escaped_bound(k.name) + escaped_bound(k.data_b64);
        for (const auto& r : k.refs) n += escaped_bound(r) + 1;
    }
    if (b.known_hosts) n += escaped_bound(*b.known_hosts);
    return n;
}

std::uint32_t hex4(std::string_view s, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = v * 16 + static_cast<std::uint32_t>(core::hex_value(s[at + k]));
    return v;
}

// The inside of a JSON string that the stream has already checked, decoded into `out`, whose
// capacity is reserved first: decoding only shrinks the text, so the secret is never moved.
void decode_checked_string(std::string_view raw, std::string& out) {
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        if (raw[i] != '\\') {
            out.push_back(raw[i++]);
            continue;
        }
        const char e = raw[i + 1];
        i += 2;
        switch (e) {
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                std::uint32_t cp = hex4(raw, i);
                i += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF) {  // the stream checked that a low half follows
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4(raw, i + 2) - 0xDC00);
                    i += 6;
                }
                core::append_utf8(out, cp);
                break;
            }
            default: out.push_back(e); break;  // '"', '\\', '/'
        }
    }
}

// The `secrets` object: server id to secret. The secret is not read through the stream's
// string reader, which grows its buffer as it goes; the checked text is decoded here instead.
Status read_secrets(JsonStream& in, std::vector<BundleSecret>& out) {
    if (Status st = in.begin_object("a map"); !st) return st;
    std::string id;
    // Where each id stands in `out`, so a repeated id is found without a scan: a document with
    // a hundred thousand secrets reads in linear time.
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0;; ++i) {
        auto more = in.next_member(i, id);
        if (!more) return std::move(more).take_error();
        if (!*more) return {};
        const auto c = in.peek();
        if (!c || *c != '"') return in.wrong_type("a string");
        const std::size_t start = in.position();
        if (Status st = in.skip_value(); !st) return st;
        std::string decoded;
        WipeOnExit wipe_decoded(decoded);
        decode_checked_string(in.text().substr(start + 1, in.position() - start - 2), decoded);
        secrets::SecretText secret(decoded);
        const auto [at, fresh] = index.try_emplace(id, out.size());
        if (fresh) {
            out.push_back(BundleSecret{id, std::move(secret)});
        } else {
            out[at->second].secret = std::move(secret);
        }
    }
}

template <class T>
Status take(Result<T> r, T& into) {
    if (!r) return std::move(r).take_error();
    into = std::move(*r);
    return {};
}

Status read_field(JsonStream& in, std::size_t field, Bundle& b) {
    switch (field) {
        case kVersion: {
            auto v = in.read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32");
            if (!v) return std::move(v).take_error();
            b.version = static_cast<std::uint32_t>(*v);
            return {};
        }
        case kFolders: return take(config::read_folder_json(in), b.folders);
        case kServers: return take(config::read_servers_json(in), b.servers);
        case kSnippets: return take(config::read_snippet_json(in), b.snippets);
        case kSecrets: return read_secrets(in, b.secrets);
        case kKeys: return take(config::read_key_file_json(in), b.keys);
        default: return take(in.read_optional_string(), b.known_hosts);
    }
}

Status read_object(JsonStream& in, Bundle& b) {
    if (Status st = in.begin_object(kExpected); !st) return st;
    std::bitset<kFieldCount> seen;
    std::string key;
    for (std::size_t i = 0;; ++i) {
        auto more = in.next_member(i, key);
        if (!more) return std::move(more).take_error();
        if (!*more) break;
        const auto* it = std::find(kFieldKeys.begin(), kFieldKeys.end(), key);
        if (it == kFieldKeys.end()) {
            if (Status st = in.skip_value(); !st) return st;
            continue;
        }
        const auto field = static_cast<std::size_t>(it - kFieldKeys.begin());
        if (seen[field]) return in.error_at(in.key_position(), config::duplicate_field(key));
        seen[field] = true;
        if (Status st = read_field(in, field, b); !st) return st;
    }
    for (std::size_t f = 0; f < kRequiredFields; ++f) {
        if (!seen[f]) return in.error_at(in.close_position(), config::missing_field(kFieldKeys[f]));
    }
    return {};
}

Status read_array(JsonStream& in, Bundle& b) {
    if (Status st = in.begin_array(kExpected); !st) return st;
    std::size_t count = 0;
    for (;; ++count) {
        auto more = in.next_element(count);
        if (!more) return std::move(more).take_error();
        if (!*more) break;
        if (count == kFieldCount) return in.error_at(in.position(), "trailing characters");
        if (Status st = read_field(in, count, b); !st) return st;
    }
    if (count < kRequiredFields) return in.error_at(in.close_position(), config::invalid_length(count, kExpectedLength));
    return {};
}

}  // namespace

Bundle::~Bundle() {
    for (auto& k : keys) wipe_buffer(k.data_b64);
}

std::string write_bundle_json(const Bundle& b) {
    std::string doc;
    config::JsonObjectWriter o(doc);
    config::append_json_uint(o.member(kFieldKeys[kVersion]), b.version);
    config::write_folders_json(o, b.folders);
    config::write_servers_json(o, b.servers);
    config::write_snippets_json(o, b.snippets);
    // Nothing secret is in the buffer yet: sizing it now is the last reallocation.
    doc.reserve(doc.size() + tail_bound(b));

    std::string& secrets = o.member(kFieldKeys[kSecrets]);
    secrets.push_back('{');
    for (std::size_t i = 0; i < b.secrets.size(); ++i) {
        if (i > 0) secrets.push_back(',');
        config::append_json_string(secrets, b.secrets[i].server_id);
        secrets.push_back(':');
        config::append_json_string(secrets, b.secrets[i].secret.view());
    }
    secrets.push_back('}');
    config::write_key_files_json(o, b.keys);
    config::append_json_optional_string(o.member(kFieldKeys[kKnownHosts]), b.known_hosts);
    o.close();
    return doc;
}

Result<Bundle> read_bundle_json(std::string_view text) {
    JsonStream in(text);
    Bundle b;
    const auto c = in.peek();
    Status st = c == '{' ? read_object(in, b) : c == '[' ? read_array(in, b) : Status(in.wrong_type(kExpected));
    if (!st) return std::move(st).take_error();
    if (Status end = in.finish(); !end) return std::move(end).take_error();
    return b;
}

}  // namespace parlowen::bundle
