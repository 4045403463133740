// The command table: the 52 names the page may call, the arguments of each (key and kind, in
// decoding order), whether it runs at once on the host's thread or as a task, and its body.
#pragma once

#include "app/app.hpp"
#include "app/args.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace parlowen::app {

// What a body knows of its call besides the arguments.
struct CallContext {
    App& app;
    std::string command;
    std::string caller;
};

// JSON text a body has written itself, where the byte form is fixed (member order, number
// forms) and a json value would not keep it.
struct JsonText {
    std::string text;
};

// A body's answer: a JSON value (null for "nothing"), JSON text, or the error text, unchanged.
class CommandResult {
public:
    CommandResult(json value) : v_(std::move(value)) {}
    CommandResult(JsonText text) : v_(std::move(text)) {}
    CommandResult(Error e) : v_(std::move(e)) {}

    bool ok() const noexcept { return v_.index() != 2; }
    const std::string& error() const { return std::get<Error>(v_).text; }
    // The value of a body that answered with a json value.
    const json& value() const { return std::get<json>(v_); }
    const json* operator->() const { return &value(); }
    const json& operator*() const { return value(); }
    // The reply's JSON text (only when ok()).
    std::string json_text() const {
        if (const auto* t = std::get_if<JsonText>(&v_)) return t->text;
        return core::to_json_text(std::get<json>(v_));
    }

private:
    std::variant<json, JsonText, Error> v_;
};

// The answer of a body whose step either failed or has nothing to say: null, or the error text.
inline CommandResult reply_of(const Status& done) {
    if (!done) return CommandResult(Error{done.error()});
    return CommandResult(json(nullptr));
}
using SyncBody = CommandResult (*)(CallContext&, Args&);
using AsyncBody = core::Task<CommandResult> (*)(CallContext, Args);

enum class Mode { Sync, Async };

struct CommandSpec {
    std::string_view name;
    Mode mode;
    std::array<ArgSpec, 3> arg_storage;
    std::size_t arg_count;
    SyncBody sync_body;    // Mode::Sync
    AsyncBody async_body;  // Mode::Async
    // Input about one terminal session: runs in the order the page sent it, although as a
    // task (successive keystrokes or pasted chunks must never overtake each other).
    bool ordered = false;
    // The request carries a secret (a password, a stored secret): its body is wiped once decoded.
    bool sensitive = false;

    std::span<const ArgSpec> args() const { return {arg_storage.data(), arg_count}; }
};

std::span<const CommandSpec> all_commands();
const CommandSpec* find_command(std::string_view name);

}  // namespace parlowen::app
