/*
 * Opens, acknowledges and closes sessions by running the command bodies on the application's
 * runtime. Opening and closing block the caller until the reply is there, while an acknowledgement
 * is only started.
 */
#include "local_driver.hpp"

#include "local/local.hpp"
#include "session/commands.hpp"
#include "session/session_manager.hpp"

#include <memory>

namespace parlowen::bench {

namespace {

// Takes the id by value so that the coroutine owns it after ack() has returned; `app` is a
// reference and must outlive the task.
core::Task<void> ack_task(app::App& app, std::string id, std::uint64_t bytes) {
    session::SshAckArgs args{.session_id = std::move(id), .bytes = bytes};
    app::CommandResult r = co_await call_body(app, "ssh_ack", &session::cmd_ssh_ack, std::move(args));
    (void)r;  // the page ignores the outcome of an acknowledgement
}

}  // namespace

LocalDriver::LocalDriver(app::App& app) : app_(app) {
    // A session table that is already registered is kept.
    if (!app_.services().sessions) app_.services().sessions = std::make_shared<session::SessionManager>();
}

Result<std::string> LocalDriver::connect(const nlohmann::json& params) {
    app::CommandResult r =
        run_sync(app_.runtime(), call_body(app_, "local_connect", &local::cmd_local_connect, {.params = params}));
    if (!r.ok()) return fail(r.error());
    // The reply as the page would read it, whichever form the body answered in.
    const std::string text = r.json_text();
    // Text that is not JSON gives a discarded value, not an exception, and so ends in the same
    // error as a reply of another type.
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_string()) return fail("local_connect replied " + text + ", not a session id");
    return value.get<std::string>();
}

void LocalDriver::ack(const std::string& session_id, std::uint64_t bytes) {
    app_.runtime().spawn(ack_task(app_, session_id, bytes));
}

void LocalDriver::disconnect(const std::string& session_id) {
    app::CommandResult r =
        run_sync(app_.runtime(),
                 call_body(app_, "ssh_disconnect", &session::cmd_ssh_disconnect, {.session_id = session_id}));
    (void)r;  // no failure of its own
}

}  // namespace parlowen::bench
