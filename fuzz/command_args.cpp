// The readers of command arguments, as a request body reaches them from either host: the
// argument rules of every kind, then the record readers (Server, Settings, snippets, local and
// SSH connect parameters). A saved Server or Settings written back out reads the same again.
#include "command/args.hpp"
#include "config/commands.hpp"
#include "config/json_forms.hpp"
#include "input.hpp"
#include "local/local.hpp"
#include "ssh/connect_params_json.hpp"
#include "ssh/session.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace parlowen;

namespace {

struct EveryKind {
    std::string a;
    std::optional<std::string> b;
    bool c = false;
    std::uint16_t d = 0;
    std::uint32_t e = 0;
    std::uint64_t f = 0;
    std::vector<std::string> g;
    app::PathArg h;
    void describe(auto& arg) {
        arg("a", a); arg("b", b); arg("c", c); arg("d", d); arg("e", e); arg("f", f); arg("g", g); arg("h", h);
    }
};

template <class R>
void round_trip(const R& first, std::string (*write)(const R&), Result<R> (*read)(const nlohmann::json&)) {
    const std::string text = write(first);
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) fuzz::broken("a written record is not JSON", text);
    auto again = read(parsed);
    if (!again) fuzz::broken("a written record does not read back", again.error() + "\n" + text);
    if (write(*again) != text) fuzz::broken("a record changed on a round trip", text);
}

std::string write_settings(const config::Settings& s) {
    std::string out;
    config::write_settings_json(out, s);
    return out;
}

// The arguments of `command`, a record among them, read by `read` when the rules let them through.
template <class A, class F>
void record(const app::RequestBody& body, std::string_view command, F read) {
    auto args = app::decode_args<A>(command, body);
    if (!args) return;
    read(*args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // As both hosts read a frame's arguments.
    auto body_json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (body_json.is_discarded()) return 0;
    const app::RequestBody body{std::move(body_json)};

    (void)app::decode_args<EveryKind>("every_kind", body);
    record<config::SaveServerArgs>(body, "save_server", [](const auto& a) {
        if (auto s = config::read_server_json_value(a.server))
            round_trip<config::Server>(*s, config::write_server_json, config::read_server_json_value);
    });
    record<config::SaveSettingsArgs>(body, "save_settings", [](const auto& a) {
        auto s = config::read_settings_json_value(a.settings);
        // A number beyond the f32 range reads as infinite, which JSON writes as null: such
        // settings do not come back, as the JSON form has it.
        if (s && std::isfinite(s->line_height) && std::isfinite(s->letter_spacing))
            round_trip<config::Settings>(*s, write_settings, config::read_settings_json_value);
    });
    record<config::SaveSnippetsArgs>(body, "save_snippets",
                                     [](const auto& a) { (void)config::read_snippets_json_value(a.snippets); });
    record<local::LocalConnectArgs>(body, "local_connect",
                                    [](const auto& a) { (void)local::read_local_params(a.params); });
    record<ssh::SshConnectArgs>(body, "ssh_connect", [](const auto& a) { (void)ssh::read_connect_params(a.params); });
    return 0;
}
