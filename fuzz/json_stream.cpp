// The strict streaming JSON reader: every text is read or refused with a positioned message,
// whatever the depth; a text that a general JSON parser takes is never refused by skipping.
#include "config/json_stream.hpp"
#include "input.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>

using namespace parlowen;

namespace {

// Reads one value with the typed readers where it can, and skips the rest.
Status read_typed(config::JsonStream& in, std::uint8_t how) {
    switch (how % 6) {
        case 0: return in.skip_value();
        case 1: {
            auto v = in.read_unsigned(std::numeric_limits<std::uint16_t>::max(), "u16");
            if (!v) return std::move(v).take_error();
            return {};
        }
        case 2: {
            auto v = in.read_number("f32");
            if (!v) return std::move(v).take_error();
            return {};
        }
        case 3: {
            auto v = in.read_optional_string();
            if (!v) return std::move(v).take_error();
            return {};
        }
        case 4: {
            if (Status st = in.begin_array("a sequence"); !st) return st;
            for (std::size_t i = 0;; ++i) {
                auto more = in.next_element(i);
                if (!more) return std::move(more).take_error();
                if (!*more) return {};
                if (Status st = in.skip_value(); !st) return st;
            }
        }
        default: {
            if (Status st = in.begin_object("a map"); !st) return st;
            std::string key;
            for (std::size_t i = 0;; ++i) {
                auto more = in.next_member(i, key);
                if (!more) return std::move(more).take_error();
                if (!*more) return {};
                if (Status st = in.skip_value(); !st) return st;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t how = input.byte();
    const std::string_view text = input.rest();

    config::JsonStream typed(text);
    Status st = read_typed(typed, how);
    if (st) st = typed.finish();
    if (!st && st.error().find(" at line ") == std::string::npos) fuzz::broken("an error without its place", st.error());

    config::JsonStream skipping(text);
    Status skipped = skipping.skip_value();
    if (skipped) skipped = skipping.finish();
    // nlohmann skips a byte-order mark, which a strict document reader refuses, and takes a NUL
    // byte for the end of the text.
    const bool comparable = !text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string_view::npos;
    if (comparable && nlohmann::json::accept(text) && !skipped)
        fuzz::broken("a well-formed JSON text was refused", skipped.error());
    return 0;
}
