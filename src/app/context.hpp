// The fixed description of the application that a host starts from: identity, the window
// `main`, and the content-security policy. Pure data, built once per process.
#pragma once

#include "command/window_host.hpp"

#include <string>
#include <string_view>

namespace parlowen::app {

struct AppContext {
    std::string product_name;   // "Parlowen"
    std::string version;        // "2.2.1"
    std::string identifier;     // "com.corvanti.parlowen"
    std::string description;
    WindowSpec main_window;     // label "main", "index.html", 1200x780, min 820x520, #090b11
};

AppContext build_app_context();

// Builds the context on a thread of its own with an 8 MiB stack and joins it. Ends the process
// when that fails: an unstartable thread prints "unable to create thread with 8MiB stack:
// <error>" and aborts; an exception out of the builder (only an allocation can throw there)
// prints "the generated application context panicked during creation" and exits with status
// 101, a status start-up uses for nothing else.
AppContext build_app_context_on_context_thread();

}  // namespace parlowen::app
