// The shared text helpers: strict base64 (one accepted form per byte string, so what decodes
// encodes back to the same text), the UTF-8 decoding, checking and repair, and the printable
// form of a server's text (valid UTF-8 without a control character, within its length).
#include "core/text.hpp"
#include "core/unicode.hpp"
#include "input.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace parlowen;

// Each check calls fuzz::broken as soon as two helpers contradict each other. The text is a view
// onto the fuzzer's bytes, so nothing here may keep it after the call returns.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Text that is not strict base64 skips this check. A decoder that ignored leftover bits would
    // fail it: "QR==" and "QQ==" both hold the byte 0x41, but encoding gives back "QQ==".
    if (auto bytes = core::base64_decode_strict(text)) {
        if (core::base64_encode(*bytes) != text) fuzz::broken("a decoded text encodes differently");
    }
    const std::string encoded = core::base64_encode({data, size});
    auto decoded = core::base64_decode_strict(encoded);
    // The size is compared first because std::equal takes no end for data and would otherwise read
    // past the input.
    if (!decoded || decoded->size() != size || !std::equal(decoded->begin(), decoded->end(), data))
        fuzz::broken("encoded bytes do not decode back");

    const bool valid = core::is_valid_utf8(text);
    const std::string repaired = core::lossy_utf8(text);
    if (!core::is_valid_utf8(repaired)) fuzz::broken("the repaired text is not UTF-8");
    // Repair must leave valid text alone and must change invalid text, so equality with the input
    // has to match the validity check exactly.
    if (valid != (repaired == text)) fuzz::broken("the check and the repair disagree");
    std::size_t decoded_length = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t n = core::decode_utf8(text, i, cp);
        // A length of 0 means no sequence could be decoded at i; without the break the loop would
        // not advance.
        if (n == 0) break;
        std::string again;
        core::append_utf8(again, cp);
        // This catches overlong forms: if C0 80 were decoded as U+0000, it would encode back as
        // the single byte 00.
        if (again != text.substr(i, n)) fuzz::broken("a decoded sequence encodes differently");
        i += n;
        decoded_length = i;
    }
    if (valid && decoded_length != text.size()) fuzz::broken("a valid text does not decode to its end");

    // The first pass runs without a limit; the second forces a cut on longer text. Ten input bytes
    // give a limit of 5, so up to 8 bytes may come back.
    for (const std::size_t limit : {std::string_view::npos, size / 2}) {
        const std::string shown = core::printable_text(text, limit);
        if (!core::is_valid_utf8(shown)) fuzz::broken("the printable text is not UTF-8");
        for (std::size_t i = 0; i < shown.size();) {
            char32_t cp = 0;
            const std::size_t n = core::decode_utf8(shown, i, cp);
            if (n == 0) break;
            // The test works on code points, since U+0085 is stored as C2 85 and the byte 85 also
            // occurs inside harmless characters.
            if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) fuzz::broken("a control character is left in the printable text");
            i += n;
        }
        // npos is left out because npos + 3 would wrap around to 2.
        if (limit != std::string_view::npos && shown.size() > limit + 3) fuzz::broken("the printable text is too long");
    }

    const std::string_view trimmed = core::trim_white_space(text);
    if (trimmed.size() > text.size()) fuzz::broken("trimming grew the text");
    (void)core::is_blank(text);
    (void)core::percent_decode(text, true);
    return 0;
}
