// One line of an agent's project log, as the usage scan reads it locally and over SFTP, and the
// time stamps inside it. The fast UTF-8 check the scan uses (eight ASCII bytes at a time) agrees
// with decoding one sequence after another.
#include "core/unicode.hpp"
#include "input.hpp"
#include "usage/log_line.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

using namespace parlowen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    bool decodes_whole = true;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t n = core::decode_utf8(text, i, cp);
        if (n == 0) {
            decodes_whole = false;
            break;
        }
        i += n;
    }
    if (core::is_valid_utf8(text) != decodes_whole) fuzz::broken("the UTF-8 checks disagree");
    if (auto line = usage::detail::read_log_line(text)) {
        if (!std::isfinite(line->cost) || line->cost < 0) fuzz::broken("a cost that is not a finite amount");
    }
    (void)usage::detail::parse_rfc3339(text);
    return 0;
}
