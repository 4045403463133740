// The command contract: what every subsystem's command bodies are written against, and all they
// see of the application. A body gets its call context and its decoded arguments and answers
// with a CommandResult; which names exist and how a call reaches its body is the command
// table's matter, at the top (app/), which this folder never includes.
#pragma once

#include "command/application.hpp"
#include "command/args.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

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

// The two forms of a body: one that answers at once on the host's thread, and a task. `A` is
// the command's argument struct (args.hpp); a command without arguments takes none.
template <class A>
using SyncBody = CommandResult (*)(CallContext&, A&);
template <class A>
using AsyncBody = core::Task<CommandResult> (*)(CallContext, A);

}  // namespace parlowen::app
