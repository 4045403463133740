#include "host/web/web_host.hpp"

#include "app/context.hpp"
#include "core/runtime.hpp"
#include "host/web/server.hpp"
#include "host/web/test_ops.hpp"
#include "host/web/windows.hpp"
#include "sftp/edit.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <pthread.h>

#include <optional>
#include <thread>

namespace parlowen::host::web {

namespace {

class RecordingOpener final : public sftp::DefaultAppOpener {
public:
    explicit RecordingOpener(Recorder& recorder) : recorder_(recorder) {}
    Status open(const std::filesystem::path& file) override {
        recorder_.add({{"op", "opener|open_file"}, {"label", ""}, {"args", {{"path", file.string()}}}});
        return {};
    }

private:
    Recorder& recorder_;
};

}  // namespace

// Declared in the order of building; torn down in reverse. The loop's io_context outlives
// the runtime, so a reply answered while the runtime's tasks are torn down still has
// somewhere to be posted (it is then dropped with the connection it was for).
struct TestHost::Impl {
    explicit Impl(Options o) : options(std::move(o)) {}

    Options options;
    std::string token;
    asio::io_context ioc{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    Server server{ioc};
    Recorder recorder;
    WebWindows windows{server, recorder};
    TestOps ops{windows, recorder};
    std::unique_ptr<core::Runtime> runtime;
    std::unique_ptr<app::App> app;
    std::thread loop;
    bool started = false;
    bool stopped = false;
};

TestHost::TestHost(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
    impl_->token = impl_->options.token.empty() ? new_token() : impl_->options.token;
}

TestHost::~TestHost() { stop(); }

Status TestHost::start() {
    Impl& d = *impl_;
    if (d.started) return fail("the test host was started already");
    d.started = true;

    // The same order as the desktop program: the context, the runtime and the application,
    // the window `main`, the services, and only then the first request.
    const app::AppContext context = app::build_app_context_on_context_thread();
    d.runtime = std::make_unique<core::Runtime>(d.options.workers);
    d.app = std::make_unique<app::App>(*d.runtime, d.windows);
    d.windows.bind(*d.app);
    if (auto cwd = app::find_cwd_arg(d.options.args)) d.app->initial_cwd().store(std::move(*cwd));
    if (auto created = d.windows.create_window(context.main_window); !created) return created;
    app::setup_app(*d.app);
    // The host's clipboard image is the test's: the ops live as long as the application.
    d.app->services().clipboard_image =
        std::shared_ptr<platform::ClipboardImageSource>(std::shared_ptr<void>(), &d.ops);
    // No program is started for an edited file: the opening is recorded like a host operation.
    d.app->services().app_opener = std::make_shared<RecordingOpener>(d.recorder);

    d.server.bind(*d.app, d.windows, d.ops);
    if (auto listening = d.server.listen(d.options.port, d.token); !listening) return listening;
    d.work.emplace(d.ioc.get_executor());
    d.loop = std::thread([&d] {
        pthread_setname_np(pthread_self(), "testhost-loop");
        d.ioc.run();
    });
    return {};
}

void TestHost::stop() {
    Impl& d = *impl_;
    if (!d.started || d.stopped) return;
    d.stopped = true;
    if (d.loop.joinable()) {
        asio::post(d.ioc, [&d] { d.server.begin_stop(); });
        d.work.reset();
    }
    // The runtime goes first so that no task keeps posting output to the loop, which ends
    // once the last connection is closed.
    if (d.runtime) d.runtime->shutdown();
    if (d.loop.joinable()) d.loop.join();
    // The application still refers to the runtime, which is then kept for good.
    if (!app::end_connections_before_exit()) core::keep_until_exit(std::move(d.runtime));
}

std::uint16_t TestHost::port() const { return impl_->server.port(); }

const std::string& TestHost::token() const { return impl_->token; }

std::string TestHost::url() const {
    return "http://127.0.0.1:" + std::to_string(port()) + "/?token=" + impl_->token;
}

app::App& TestHost::app() { return *impl_->app; }

}  // namespace parlowen::host::web
