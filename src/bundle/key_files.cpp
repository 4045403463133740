/*
 * Gathers the key files that servers refer to into bundle entries, and checks entry names on the
 * way back in. collect_key_files resolves a reference, reads and encodes the file, and merges it
 * with an entry of equal content or gives it a name from key_file_base_name and unique_key_name.
 * The import calls check_key_file_name before it writes, and quoted_name makes a refused name
 * readable in the error.
 */
#include "bundle/key_files.hpp"

#include "bundle/bundle_io.hpp"
#include "config/ssh_import.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/unicode.hpp"

#include <algorithm>
#include <cstdio>

namespace parlowen::bundle {

namespace fs = std::filesystem;

namespace {

bool lists(const config::KeyFile& k, std::string_view ref) {
    return std::find(k.refs.begin(), k.refs.end(), ref) != k.refs.end();
}

}  // namespace

std::string key_file_base_name(const fs::path& path) {
    // The last component that names something: "a/b/" and "a/b/." name b, while "a/.." and "/"
    // name nothing.
    std::string last;
    // Iterating a path also yields "/" for the root and an empty part after a trailing slash,
    // hence the skips. A ".." is kept, so "a/.." ends with it and falls back to "id_key".
    for (const auto& part : path) {
        const std::string s = part.string();
        if (s.empty() || s == "." || s == "/") continue;
        last = s;
    }
    if (last.empty() || last == "..") return "id_key";
    std::string name = core::lossy_utf8(last);
    std::replace(name.begin(), name.end(), ':', '_');
    std::replace(name.begin(), name.end(), '\\', '_');
    return name;
}

std::string unique_key_name(std::string_view base, const std::vector<config::KeyFile>& taken) {
    auto used = [&](const std::string& name) {
        return std::any_of(taken.begin(), taken.end(), [&](const config::KeyFile& k) { return k.name == name; });
    };
    std::string candidate(base);
    // With "id_rsa" and "id_rsa.2" taken, the base "id_rsa" yields "id_rsa.3".
    for (std::size_t counter = 2; used(candidate); ++counter) {
        candidate = std::string(base) + "." + std::to_string(counter);
    }
    return candidate;
}

std::vector<config::KeyFile> collect_key_files(const std::vector<config::Server>& servers) {
    std::vector<config::KeyFile> out;
    for (const auto& server : servers) {
        if (!server.key_ref) continue;
        const std::string ref(trim_white_space(*server.key_ref));
        if (ref.empty()) continue;
        // A reference already listed is not read again. One whose file could not be read was never
        // recorded, so a later server with the same reference tries it once more.
        if (std::any_of(out.begin(), out.end(), [&](const config::KeyFile& k) { return lists(k, ref); })) continue;

        const fs::path path = config::resolve_key_path(ref);
        auto bytes = core::read_file(path, {.regular_only = true, .wipe = true});
        if (!bytes) continue;
        std::string data = core::base64_encode(
            {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
        wipe_buffer(*bytes);

        // Comparing the encoded text is enough, since equal bytes encode equally. Both references
        // then share one entry, and the import maps each of them to the one file it writes.
        auto same = std::find_if(out.begin(), out.end(), [&](const config::KeyFile& k) { return k.data_b64 == data; });
        if (same != out.end()) {
            same->refs.push_back(ref);
            // This copy was not moved into an entry, so it has to be wiped here.
            wipe_buffer(data);
            continue;
        }
        config::KeyFile entry;
        entry.refs.push_back(ref);
        // Two different files both called "id_rsa" become "id_rsa" and "id_rsa.2"; with equal
        // names the second would overwrite the first on import.
        entry.name = unique_key_name(key_file_base_name(path), out);
        entry.data_b64 = std::move(data);
        out.push_back(std::move(entry));
    }
    return out;
}

std::string quoted_name(std::string_view name) {
    std::string out = "\"";
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp = 0;
        std::size_t len = core::decode_utf8(name, i, cp);
        if (len == 0) {  // not UTF-8: the byte as it is
            cp = static_cast<unsigned char>(name[i]);
            len = 1;
        }
        switch (cp) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'\t': out += "\\t"; break;
            case U'\0': out += "\\0"; break;
            default:
                if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
                    out += buf;
                } else {
                    out.append(name.substr(i, len));
                }
        }
        i += len;
    }
    out.push_back('"');
    return out;
}

Status check_key_file_name(std::string_view name) {
    // The explicit length 4 keeps the NUL in the set; a view built from the bare literal would end
    // before it. A separator in the name could lead the write out of the keys folder.
    const bool unsafe = name.empty() || name == "." || name == ".." ||
                        name.find_first_of(std::string_view("/:\\\0", 4)) != std::string_view::npos;
    if (unsafe) return fail("unsafe key file name in bundle: " + quoted_name(name));
    return {};
}

}  // namespace parlowen::bundle
