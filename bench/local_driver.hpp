// Drives local sessions the way the page does, through the command bodies: local_connect to
// open, ssh_ack to acknowledge output, ssh_disconnect to close. Blocking calls for the
// benchmark's main thread; the bodies themselves run on the application's runtime.
#pragma once

#include "client_host.hpp"

#include "command/application.hpp"
#include "command/commands.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

#include <atomic>
#include <cstdint>
#include <future>
#include <string>
#include <utility>

namespace parlowen::bench {

// Runs `task` on the runtime and blocks this (non-runtime) thread until it is done.
template <class T>
T run_sync(core::Runtime& runtime, core::Task<T> task) {
    std::promise<T> done;
    auto result = done.get_future();
    runtime.spawn([](core::Task<T> t, std::promise<T>& out) -> core::Task<void> {
        T value = co_await std::move(t);
        out.set_value(std::move(value));
    }(std::move(task), done));
    return result.get();
}

// The command body as the page's main window calls it. Each object is built in a statement of its
// own before the co_await (see core/sync.hpp on g++ 12).
template <class A>
core::Task<app::CommandResult> call_body(app::App& app, const char* command, app::AsyncBody<A> body, A args) {
    app::CallContext ctx{app, command, "main"};
    co_return co_await body(std::move(ctx), std::move(args));
}

class LocalDriver {
public:
    // Registers the session table that the commands work on, as start-up does.
    explicit LocalDriver(app::App& app);

    // local_connect with `params` (a LocalParams object); the session id or the error text.
    Result<std::string> connect(const nlohmann::json& params);
    // ssh_ack, started on the runtime without waiting for its reply (the page does not wait).
    void ack(const std::string& session_id, std::uint64_t bytes);
    // ssh_disconnect, to its reply.
    void disconnect(const std::string& session_id);

private:
    app::App& app_;
};

// The application as the benchmarks run it: the runtime, a stand-in page that acknowledges each
// chunk at once through the driver, the App and the driver. Members are built in this order.
class LocalBench {
public:
    LocalBench()
        : client([this](const std::string& id, std::uint64_t bytes) {
              if (auto* d = driver_ptr_.load()) d->ack(id, bytes);
          }),
          app(runtime, client),
          driver(app) {
        driver_ptr_ = &driver;
    }
    ~LocalBench() {
        driver_ptr_ = nullptr;
        runtime.shutdown();
    }
    LocalBench(const LocalBench&) = delete;
    LocalBench& operator=(const LocalBench&) = delete;

private:
    std::atomic<LocalDriver*> driver_ptr_{nullptr};

public:
    core::Runtime runtime;
    ClientHost client;
    app::App app;
    LocalDriver driver;
};

}  // namespace parlowen::bench
