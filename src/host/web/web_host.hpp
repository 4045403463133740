// The loopback test host: the same application core and page as the desktop program, served
// on 127.0.0.1 over HTTP (the page's files) and WebSocket (the bridge, one connection per
// window), for Chromium tests and scripted tests. This folder owns the server, the window
// records that stand in for desktop windows, the host operations answered from state a test
// sets, and the "test:" commands that only this host knows.
#pragma once

#include "app/app.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace parlowen::host::web {

struct Options {
    std::uint16_t port = 0;         // 0: any free port
    std::string token;              // empty: 32 fresh random bytes, hex
    std::vector<std::string> args;  // the command line, program path first (for --cwd)
    std::size_t workers = 0;        // runtime worker threads; 0: one per hardware thread
};

class TestHost {
public:
    explicit TestHost(Options options);
    ~TestHost();  // stops
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // Builds the application the way the desktop program does (context, runtime, window
    // `main`, services), then listens and starts serving. Once.
    Status start();
    // Closes every connection, ends the host's loop and shuts the runtime down. Idempotent;
    // call it from any thread but the host's own.
    void stop();

    std::uint16_t port() const;
    const std::string& token() const;
    // http://127.0.0.1:PORT/?token=TOKEN
    std::string url() const;
    // Valid after start().
    app::App& app();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace parlowen::host::web
