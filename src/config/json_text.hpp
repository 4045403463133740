// The JSON text that the configuration store writes: compact, members in declaration order,
// every member always present (null for an absent optional text), a fixed string escaping and
// a fixed form for single-precision floats. These bytes reach the page and the export file,
// so they are produced here by hand rather than by a general JSON library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::config {

// Appends `text` as a JSON string: \" and \\, the short escapes \b \t \n \f \r, every other
// control character as \u00xx (lower-case hex); everything else, "/" and U+007F included,
// copied unchanged.
void append_json_string(std::string& out, std::string_view text);

// An f32 in its written form: null when not finite, "0.0" / "-0.0" for zeros, otherwise the
// fewest significant digits that read back as the same float, in plain notation (always with
// a decimal point) when the leading digit's power of ten is from -6 to 12, else as
// d[.ddd]e±x (1e+13, 1.5e-7, 3.4028235e+38).
void append_json_f32(std::string& out, float value);
std::string json_f32_text(float value);

void append_json_uint(std::string& out, std::uint64_t value);
inline void append_json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }
void append_json_optional_string(std::string& out, const std::optional<std::string>& text);
void append_json_string_array(std::string& out, const std::vector<std::string>& items);

// An object under construction. Remembers whether it has a member yet, so that every writer
// that appends one (the list writers are shared by the load_config reply and the export
// document) knows whether a "," goes first.
class JsonObjectWriter {
public:
    // Writes "{" at the end of `out`.
    explicit JsonObjectWriter(std::string& out);

    // Writes the separator, the key and ":"; the caller then appends the value to out().
    std::string& member(std::string_view key);
    std::string& out() { return out_; }
    // Writes "}".
    void close();

private:
    std::string& out_;
    bool first_ = true;
};

}  // namespace parlowen::config
