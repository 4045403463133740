// servers.toml: any text either reads as a Config or fails with a message; what reads renders,
// and the rendered text reads back to the same rendering.
#include "config/toml_form.hpp"
#include "input.hpp"

#include <cstddef>
#include <cstdint>

using namespace parlowen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = config::parse_config_toml(text);
    if (!config) {
        if (config.error().empty()) fuzz::broken("an empty error");
        return 0;
    }
    auto rendered = config::render_config_toml(*config);
    if (!rendered) fuzz::broken("a read Config does not render", rendered.error());
    auto again = config::parse_config_toml(*rendered);
    if (!again) fuzz::broken("the rendered text does not read back", again.error() + "\n" + *rendered);
    auto second = config::render_config_toml(*again);
    if (!second || *second != *rendered) fuzz::broken("the rendering changed on a round trip", *rendered);
    return 0;
}
