/*
 * Turns listing rows into JSON text and puts them in display order. Names and paths are escaped by
 * the JSON library, and raw_form tests the same bytes to decide whether a row needs its extra
 * base64 member. The single comparison and the bulk sort both rest on kind_order and listing_key
 * but spell out the rule separately, so a change to one must be made in the other.
 */
#include "sftp/dir_entry.hpp"

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/unicode.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <numeric>

namespace parlowen::sftp {

namespace {

// The result includes its surrounding quotes, so callers add none.
std::string json_string(const std::string& text) {
    return core::to_json_text(core::json(text));
}

// Folders before files; 0 when both are of one kind.
int kind_order(const DirEntry& a, const DirEntry& b) {
    if (a.is_dir == b.is_dir) return 0;
    return a.is_dir ? -1 : 1;
}

}  // namespace

std::string serialize_dir_entries(std::vector<DirEntry> entries) {
    std::string out = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const DirEntry& e = entries[i];
        if (i != 0) out += ',';
        out += "{\"name\":";
        out += json_string(e.name);
        out += ",\"path\":";
        out += json_string(e.path);
        out += ",\"isDir\":";
        out += e.is_dir ? "true" : "false";
        out += ",\"size\":";
        out += std::to_string(e.size);
        out += ",\"mtime\":";
        out += std::to_string(e.mtime);
        // Base64 has no character that JSON must escape, so the value goes between plain quotes.
        if (auto raw = raw_form(e.name)) {
            out += ",\"nameRaw\":\"";
            out += *raw;
            out += '"';
        }
        // Tested apart from the name: a valid name inside a folder whose name is not UTF-8 gets
        // "pathRaw" alone.
        if (auto raw = raw_form(e.path)) {
            out += ",\"pathRaw\":\"";
            out += *raw;
            out += '"';
        }
        out += '}';
    }
    out += ']';
    return out;
}

std::optional<std::string> raw_form(std::string_view bytes) {
    if (core::is_valid_utf8(bytes)) return std::nullopt;
    return core::base64_encode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string listing_key(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(name.size()));
    UErrorCode err = U_ZERO_ERROR;
    // The root locale: a Turkish or Lithuanian user locale must not change the order.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(name.data(), static_cast<int32_t>(name.size())), sink,
                              nullptr, err);
    // Only an allocation failure or a name over 2 GiB gets here; compare such a name as it is.
    if (U_FAILURE(err)) return name;
    return out;
}

bool compare_dir_entries(const DirEntry& a, const DirEntry& b) {
    if (int k = kind_order(a, b); k != 0) return k < 0;
    return listing_key(a.name) < listing_key(b.name);
}

void sort_dir_entries(std::vector<DirEntry>& entries) {
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const DirEntry& e : entries) keys.push_back(listing_key(e.name));
    // Positions are sorted instead of rows, so rows and keys stay put and one index finds both
    // while the sort runs.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        if (int k = kind_order(entries[x], entries[y]); k != 0) return k < 0;
        return keys[x] < keys[y];
    });
    std::vector<DirEntry> sorted;
    sorted.reserve(entries.size());
    // Each index occurs once in the order, so no row is read again after it was moved from.
    for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

std::string name_taken_text(std::string_view path) {
    // Trailing slashes are dropped first: for "/a/b//" the last other character is at 3, the
    // trimmed path is "/a/b", its last slash is at 2 and the name is "b".
    const auto end = path.find_last_not_of('/');
    const std::string_view trimmed = end == std::string_view::npos ? path : path.substr(0, end + 1);
    const auto slash = trimmed.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    return "\"" + core::lossy_utf8(name) + "\" already exists";
}

}  // namespace parlowen::sftp
