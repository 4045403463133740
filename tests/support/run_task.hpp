// Running one coroutine task on a runtime from a test's own thread and waiting for its end.
#pragma once

#include "core/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <exception>
#include <future>
#include <memory>
#include <type_traits>

namespace parlowen::testing {

template <class T>
core::Task<void> fulfil(core::Task<T> task, std::shared_ptr<std::promise<T>> promise) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            promise->set_value();
        } else {
            promise->set_value(co_await std::move(task));
        }
    } catch (...) {
        promise->set_exception(std::current_exception());
    }
}

// Starts the task on the runtime; the future gives its value (which need not be
// default-constructible) or rethrows what escaped it.
template <class T>
std::future<T> start_on(core::Runtime& runtime, core::Task<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    core::asio::co_spawn(runtime.executor(), fulfil(std::move(task), std::move(promise)), core::asio::detached);
    return future;
}

// Runs the task on the runtime and waits for its value.
template <class T>
T run_on(core::Runtime& runtime, core::Task<T> task) {
    return start_on(runtime, std::move(task)).get();
}

}  // namespace parlowen::testing
