// parlowen-testhost [--port N] [--cwd DIR]: serves the application on 127.0.0.1 until
// SIGTERM or SIGINT. Its first line on stdout is the page's address, token included:
//   PARLOWEN_TESTHOST http://127.0.0.1:PORT/?token=TOKEN
#include "app/app.hpp"
#include "core/quit_watchdog.hpp"
#include "core/runtime.hpp"
#include "host/web/web_host.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool parse_port(std::string_view text, std::uint16_t& port) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace parlowen;
    host::web::Options options;
    options.args.assign(argv, argv + argc);
    for (std::size_t i = 1; i < options.args.size(); ++i) {
        const std::string& a = options.args[i];
        std::string_view value;
        if (a == "--port" && i + 1 < options.args.size()) {
            value = options.args[++i];
        } else if (a.starts_with("--port=")) {
            value = std::string_view(a).substr(7);
        } else if (a == "--port") {
            std::fprintf(stderr, "parlowen-testhost: --port needs a value\n");
            return 2;
        } else {
            continue;  // --cwd and the like belong to the application
        }
        if (!parse_port(value, options.port)) {
            std::fprintf(stderr, "parlowen-testhost: --port %.*s is not a port number\n", static_cast<int>(value.size()),
                         value.data());
            return 2;
        }
    }

    // Waiting for the signals is set up before anything starts, so that one arriving early
    // still ends the process cleanly. A handler (not a blocked mask) is used because blocked
    // signals would be inherited by the shells the application starts.
    boost::asio::io_context signals_ioc{1};
    boost::asio::signal_set signals(signals_ioc, SIGTERM, SIGINT);
    signals.async_wait([](const boost::system::error_code&, int) {});

    // Declared before the host, so that it still counts while the host is torn down.
    core::QuitWatchdog watchdog;
    auto host = std::make_unique<host::web::TestHost>(std::move(options));
    if (auto started = host->start(); !started) {
        std::fprintf(stderr, "parlowen-testhost: %s\n", started.error().c_str());
        return 1;
    }
    std::printf("PARLOWEN_TESTHOST %s\n", host->url().c_str());
    std::fflush(stdout);

    signals_ioc.run();
    watchdog.arm(app::quit_limit, "parlowen-testhost");
    for (const std::string& text : app::finish_before_quit(host->app())) {
        std::fprintf(stderr, "parlowen-testhost: %s\n", text.c_str());
    }
    host.reset();
    return core::exit_status(0);
}
