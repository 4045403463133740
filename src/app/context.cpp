/*
 * Fills in the fixed application description and can do so on a dedicated thread with its own
 * stack size. The builder is a plain function; the threaded variant passes a job record to a
 * pthread, joins it, and moves the finished context out. The join comes before any look at the
 * record, so no lock is needed.
 */
#include "app/context.hpp"

#include "core/version.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

namespace parlowen::app {

AppContext build_app_context() {
    AppContext ctx;
    ctx.product_name = "Parlowen";
    ctx.version = std::string(core::version);
    ctx.identifier = "com.corvanti.parlowen";
    ctx.description = "An SSH terminal for coding with agents: tabs, splits, SFTP and agent-aware notifications";
    ctx.main_window.label = "main";
    ctx.main_window.url = "index.html";
    ctx.main_window.title = "Parlowen";
    ctx.main_window.width = 1200;
    ctx.main_window.height = 780;
    ctx.main_window.min_width = 820;
    ctx.main_window.min_height = 520;
    ctx.main_window.background = 0x090b11ffu;
    return ctx;
}

namespace {

// Lives on the stack of the function that starts the thread, which is sound because that function
// joins before it returns.
struct ContextJob {
    std::optional<AppContext> ctx;
    bool threw = false;
};

void* build_on_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    // An exception leaving a pthread start routine would end the process through std::terminate,
    // so it is turned into a flag for the joining thread.
    try {
        job->ctx = build_app_context();
    } catch (...) {
        job->threw = true;
    }
    return nullptr;
}

}  // namespace

AppContext build_app_context_on_context_thread() {
    constexpr std::size_t kStack = 8u * 1024u * 1024u;
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStack);
    pthread_t thread;
    // pthread_create returns its error code instead of setting errno, hence strerror(rc) below.
    int rc = pthread_create(&thread, &attr, build_on_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n", std::strerror(rc), rc);
        std::abort();
    }
    // The handle stays valid until the join, even if the builder has already finished.
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);
    if (job.threw || !job.ctx) {
        std::fprintf(stderr, "the generated application context panicked during creation\n");
        std::exit(101);
    }
    return std::move(*job.ctx);
}

}  // namespace parlowen::app
