// The readers of command arguments, as a request body reaches them from either host: the
// argument rules of every kind, then the record readers (Server, Settings, snippets, local and
// SSH connect parameters). A saved Server or Settings written back out reads the same again.
#include "command/args.hpp"
#include "config/json_forms.hpp"
#include "input.hpp"
#include "local/local.hpp"
#include "ssh/connect_params_json.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

using namespace parlowen;
using app::ArgKind;
using app::ArgSpec;

namespace {

constexpr std::array<ArgSpec, 7> kEveryKind{{{"a", ArgKind::String},
                                             {"b", ArgKind::OptString},
                                             {"c", ArgKind::Bool},
                                             {"d", ArgKind::U16},
                                             {"e", ArgKind::U32},
                                             {"f", ArgKind::U64},
                                             {"g", ArgKind::StringList}}};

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

// The record argument `key` of `command`, read by `read` when the rules let it through.
template <class F>
void record(const app::RequestBody& body, std::string_view command, std::string_view key, F read) {
    const std::array<ArgSpec, 1> spec{{{key, ArgKind::Record}}};
    auto args = app::decode_args(command, spec, body);
    if (!args) return;
    read(args->record(0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // As both hosts read a frame's arguments.
    auto body_json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (body_json.is_discarded()) return 0;
    const app::RequestBody body{std::move(body_json)};

    (void)app::decode_args("every_kind", kEveryKind, body);
    record(body, "save_server", "server", [](const nlohmann::json& v) {
        if (auto s = config::read_server_json_value(v)) round_trip<config::Server>(*s, config::write_server_json, config::read_server_json_value);
    });
    record(body, "save_settings", "settings", [](const nlohmann::json& v) {
        auto s = config::read_settings_json_value(v);
        // A number beyond the f32 range reads as infinite, which JSON writes as null: such
        // settings do not come back, as the JSON form has it.
        if (s && std::isfinite(s->line_height) && std::isfinite(s->letter_spacing))
            round_trip<config::Settings>(*s, write_settings, config::read_settings_json_value);
    });
    record(body, "save_snippets", "snippets", [](const nlohmann::json& v) { (void)config::read_snippets_json_value(v); });
    record(body, "local_connect", "params", [](const nlohmann::json& v) { (void)local::read_local_params(v); });
    record(body, "ssh_connect", "params", [](const nlohmann::json& v) { (void)ssh::read_connect_params(v); });
    return 0;
}
