// Splitting one fuzz input into the pieces a target needs: a few leading bytes for choices,
// then the rest as text. Shared by the targets; libFuzzer's own helper is clang-only, and the
// replays build with g++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace parlowen::fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : text_(reinterpret_cast<const char*>(data), size) {}

    // The next byte, or 0 once the input is used up.
    std::uint8_t byte() {
        if (text_.empty()) return 0;
        const auto b = static_cast<std::uint8_t>(text_.front());
        text_.remove_prefix(1);
        return b;
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }

    // Up to the next `sep` (consumed), or everything that is left.
    std::string_view until(char sep) {
        const std::size_t at = text_.find(sep);
        const std::string_view out = text_.substr(0, at);
        text_.remove_prefix(at == std::string_view::npos ? text_.size() : at + 1);
        return out;
    }

    std::string_view rest() const { return text_; }

private:
    std::string_view text_;
};

// A broken property: the message goes to stderr and the process aborts, which both libFuzzer
// and the replay report as a failure with the input.
[[noreturn]] void broken(const char* what, std::string_view detail = {});

}  // namespace parlowen::fuzz
