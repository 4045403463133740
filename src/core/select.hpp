// select: run awaitables side by side and take the first to finish, cancelling the others. The
// branches share one strand, so a branch's completion and the cancellation of the others never
// interleave (which is what lets the primitives of sync.hpp hand back a wake-up that a losing
// branch received).
#pragma once

#include "core/runtime.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace parlowen::core {

namespace detail {

template <class T>
using SelectValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class... Ts>
struct SelectState {
    std::array<std::optional<std::variant<SelectValue<Ts>...>>, sizeof...(Ts)> values;
    std::array<std::exception_ptr, sizeof...(Ts)> errors;
};

// The cancellation of one select branch; touched only on the branches' strand. Boost 1.81's
// co_spawn lets operation_aborted escape from the executor's run(), instead of reaching its
// completion handler, when the spawned coroutine is cancelled before it has started (or ends
// without suspending after a cancellation). So the branch's co_spawn gets a signal of its own,
// and a cancellation that comes before the branch starts is held back: the branch then aborts
// by itself, without ever being cancelled through co_spawn.
struct BranchControl {
    asio::cancellation_signal signal;
    asio::cancellation_type_t held = asio::cancellation_type::none;
    bool started = false;
    bool finished = false;

    // False when the branch must not run: it was cancelled already.
    bool start() {
        started = true;
        return held == asio::cancellation_type::none;
    }
    void cancel(asio::cancellation_type_t type) {
        if (finished) return;
        if (started) {
            signal.emit(type);
        } else {
            held |= type;
        }
    }
};

// Initiation of one branch as an operation of the parallel group: spawns it on the strand and
// routes the group's cancellation through its BranchControl.
template <class Strand>
struct LaunchBranch {
    Strand lane;

    template <class Handler>
    void operator()(Handler handler, std::shared_ptr<BranchControl> control, Task<void> branch) const {
        if (auto slot = asio::get_associated_cancellation_slot(handler); slot.is_connected()) {
            slot.assign([control, lane = lane](asio::cancellation_type_t type) {
                asio::dispatch(lane, [control, type] { control->cancel(type); });
            });
        }
        asio::co_spawn(lane, std::move(branch),
                       asio::bind_cancellation_slot(
                           control->signal.slot(), [control, h = std::move(handler)](std::exception_ptr) mutable {
                               control->finished = true;
                               std::move(h)();
                           }));
    }
};

// One branch: never throws, so the group sees only completions; the outcome goes to `state`.
template <std::size_t I, class State, class T>
Task<void> select_branch(std::shared_ptr<State> state, std::shared_ptr<BranchControl> control, Task<T> task) {
    try {
        if (!control->start()) throw boost::system::system_error(asio::error::operation_aborted);
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->values[I].emplace(std::in_place_index<I>);
        } else {
            T value = co_await std::move(task);
            state->values[I].emplace(std::in_place_index<I>, std::move(value));
        }
    } catch (...) {
        state->errors[I] = std::current_exception();
    }
}

template <class... Ts, std::size_t... I>
Task<std::variant<SelectValue<Ts>...>> select_impl(std::index_sequence<I...>, Task<Ts>... tasks) {
    auto state = std::make_shared<SelectState<Ts...>>();
    std::array<std::shared_ptr<BranchControl>, sizeof...(Ts)> controls;
    for (auto& c : controls) c = std::make_shared<BranchControl>();
    auto lane = asio::make_strand(co_await asio::this_coro::executor);
    // Built outside the co_await: g++ 12 destroys an aggregate temporary with non-trivial members
    // (LaunchBranch holds the strand) twice when it is part of a co_await expression.
    auto group = asio::experimental::make_parallel_group(asio::async_initiate<decltype(asio::deferred), void()>(
        LaunchBranch<decltype(lane)>{lane}, asio::deferred, controls[I],
        select_branch<I>(state, controls[I], std::move(tasks)))...);
    const auto order = co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    std::size_t pick = order[0];
    for (std::size_t i = 0; i < pick; ++i) {
        if (state->values[i]) {
            pick = i;
            break;
        }
    }
    if (!state->values[pick]) std::rethrow_exception(state->errors[pick]);
    co_return std::move(*state->values[pick]);
}

}  // namespace detail

// Runs the tasks side by side and answers with the result of the one that finished first; the
// variant's index says which (a void task gives std::monostate). The others are cancelled, and
// select returns once they have all ended, so a task that ignores cancellation holds it up.
// An exception of the first task to finish is rethrown; those of the cancelled ones are dropped.
// If a cancelled task had in fact also finished with a value (it completed without suspending,
// or between its last wait and the cancellation), the one listed first wins and the other value
// is dropped: list first a task whose value must not be lost. Cancelling select cancels every
// task (and ends with the first one's exception, normally operation_aborted).
template <class... Ts>
Task<std::variant<detail::SelectValue<Ts>...>> select(Task<Ts>... tasks) {
    static_assert(sizeof...(Ts) >= 2, "select needs at least two tasks");
    return detail::select_impl(std::index_sequence_for<Ts...>{}, std::move(tasks)...);
}

}  // namespace parlowen::core
