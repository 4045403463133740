// The OpenSSH client configuration as the import reads it (the import checks UTF-8 first).
#include "config/ssh_import.hpp"
#include "core/unicode.hpp"
#include "input.hpp"

#include <cstddef>
#include <cstdint>

using namespace parlowen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!core::is_valid_utf8(text)) return 0;
    for (const auto& block : config::parse_ssh_config(text)) {
        if (!core::is_valid_utf8(block.alias) || !core::is_valid_utf8(block.host_name) || !core::is_valid_utf8(block.user))
            fuzz::broken("an imported field is not UTF-8", block.alias);
    }
    return 0;
}
