// Calling a command body from a test as the dispatcher would: with a context that names the
// command and the window it came from. A synchronous body runs on the test's own thread; an
// asynchronous one runs on the application's runtime while the test's thread waits for its answer.
#pragma once

#include "command/application.hpp"
#include "command/commands.hpp"
#include "support/run_task.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace parlowen::testing {

template <class A>
app::CommandResult call_sync(app::App& app, app::SyncBody<A> body, A args, std::string command = "test",
                             std::string window = "main") {
    app::CallContext ctx{app, std::move(command), std::move(window)};
    return body(ctx, args);
}

inline app::CommandResult call_sync(app::App& app, app::CommandResult (*body)(app::CallContext&),
                                    std::string command = "test", std::string window = "main") {
    app::CallContext ctx{app, std::move(command), std::move(window)};
    return body(ctx);
}

template <class A>
app::CommandResult call_async(app::App& app, app::AsyncBody<A> body, A args, std::string command = "test",
                              std::string window = "main") {
    return run_on(app.runtime(), body(app::CallContext{app, std::move(command), std::move(window)}, std::move(args)));
}

// Arguments as the page sends them, read by the command table's own rules (the raw form of a
// path decoded, say), so that a body called directly gets what the dispatcher would hand it.
// Arguments the rules refuse end the test with the rejection text.
template <class A>
A page_args(app::json body) {
    auto args = app::decode_args<A>("test", app::RequestBody(std::move(body)));
    if (!args) throw std::invalid_argument(args.error());
    return std::move(args).value();
}

}  // namespace parlowen::testing
