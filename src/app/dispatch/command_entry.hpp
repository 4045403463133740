// How one row of the command table reaches its body, in either mode: the arguments are decoded
// into the body's struct in table order, the raw body is forgotten (wiped first when it carries
// a secret), and the request is answered exactly once.
#pragma once

#include "app/command_table.hpp"
#include "core/json.hpp"

#include <type_traits>
#include <utility>

namespace parlowen::app::entry {

inline void answer(Reply& reply, const CommandResult& result) {
    if (result.ok()) {
        reply.ok_json_text(result.json_text());
    } else {
        reply.err(result.error());
    }
}

// Decoded arguments belong to the body; the raw body is no longer needed.
template <class A>
Result<A> take_args(const CommandSpec& spec, CommandRequest& req) {
    auto args = decode_args<A>(spec.name, req.args);
    if (auto* body = std::get_if<json>(&req.args); body != nullptr && spec.sensitive) core::wipe_json_strings(*body);
    req.args = json();
    return args;
}

// The argument struct of a body, and whether it is one that answers at once.
template <class F>
struct BodyForm;
template <class A>
struct BodyForm<CommandResult (*)(CallContext&, A&)> {
    using Args = A;
    static constexpr Mode mode = Mode::Sync;
};
template <>
struct BodyForm<CommandResult (*)(CallContext&)> {
    using Args = NoArgs;
    static constexpr Mode mode = Mode::Sync;
};
template <class A>
struct BodyForm<core::Task<CommandResult> (*)(CallContext, A)> {
    using Args = A;
    static constexpr Mode mode = Mode::Async;
};
template <>
struct BodyForm<core::Task<CommandResult> (*)(CallContext)> {
    using Args = NoArgs;
    static constexpr Mode mode = Mode::Async;
};

template <auto Body>
using ArgsOf = typename BodyForm<decltype(Body)>::Args;

template <auto Body>
void run_sync(App& app, const CommandSpec& spec, CommandRequest& req) {
    auto args = take_args<ArgsOf<Body>>(spec, req);
    if (!args) return req.reply.err(args.error());
    CallContext ctx{app, req.name, req.caller};
    if constexpr (std::is_same_v<ArgsOf<Body>, NoArgs>) {
        answer(req.reply, Body(ctx));
    } else {
        answer(req.reply, Body(ctx, args.value()));
    }
}

template <auto Body>
core::Task<void> run_async(App& app, const CommandSpec& spec, CommandRequest req) {
    CallContext ctx{app, std::move(req.name), std::move(req.caller)};
    auto args = take_args<ArgsOf<Body>>(spec, req);
    if (!args) {
        req.reply.err(args.error());
        co_return;
    }
    if constexpr (std::is_same_v<ArgsOf<Body>, NoArgs>) {
        answer(req.reply, co_await Body(std::move(ctx)));
    } else {
        answer(req.reply, co_await Body(std::move(ctx), std::move(args).value()));
    }
}

}  // namespace parlowen::app::entry
