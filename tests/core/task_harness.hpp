// Runs coroutines on a single-threaded io_context that moves only when the test says so, and
// records how each ended, so tests can check "done" / "still waiting" between steps.
#pragma once

#include "core/runtime.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace parlowen::core::testing {

template <class V>
struct Outcome {
    bool done = false;
    std::optional<V> value;
    std::exception_ptr error;

    bool aborted() const {
        if (!error) return false;
        try {
            std::rethrow_exception(error);
        } catch (const boost::system::system_error& e) {
            return e.code() == asio::error::operation_aborted;
        } catch (...) {
            return false;
        }
    }
};

class Loop {
public:
    // Runs every handler that is ready, and those they make ready, until none is left.
    void settle() {
        io_.restart();
        io_.poll();
    }

    template <class T>
    auto start(Task<T> task) {
        using V = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
        auto out = std::make_shared<Outcome<V>>();
        if constexpr (std::is_void_v<T>) {
            asio::co_spawn(io_, std::move(task), [out](std::exception_ptr e) {
                out->done = true;
                out->error = e;
                if (!e) out->value.emplace();
            });
        } else {
            asio::co_spawn(io_, std::move(task), [out](std::exception_ptr e, T v) {
                out->done = true;
                out->error = e;
                if (!e) out->value.emplace(std::move(v));
            });
        }
        return out;
    }

    asio::io_context& io() { return io_; }

private:
    asio::io_context io_;
};

}  // namespace parlowen::core::testing
