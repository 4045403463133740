// The two tasks of a running SSH session. The reader takes what the server sends on the
// session channel, batches it into "ssh-data" events under the session's flow control and owns
// the session's end (close reason, stopping the writer and the forwards, "ssh-closed", removal
// from the session table). The writer turns the session's commands into channel operations.
// Also here: handles that stop a task from outside, which the session uses for its writer and
// its forward listeners.
#pragma once

#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "core/sync.hpp"
#include "session/session_manager.hpp"
#include "ssh/connect.hpp"
#include "ssh/connection.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::ssh {

// ---- stopping a task from outside ----------------------------------------------------------

// Stops a task started with spawn_abortable: the task is cancelled at its next suspension point
// and runs none of its further steps. Stopping a task that has ended, or stopping twice, does
// nothing; a stop that comes before the task has started ends it before its first step.
class TaskHandle {
public:
    TaskHandle() = default;
    void abort() const;

private:
    friend TaskHandle spawn_abortable(const core::asio::any_io_executor& executor, core::Task<void> task);
    std::shared_ptr<core::NotifyOne> stop_;
};

// Starts `task` on `executor`, detached. An exception other than the cancellation is reported
// (core::report_escaped_exception).
TaskHandle spawn_abortable(const core::asio::any_io_executor& executor, core::Task<void> task);

// ---- the reader ----------------------------------------------------------------------------

// A batch that holds more than this goes out at once...
inline constexpr std::size_t ssh_flush_above = 65535;
// ...and so does one whose first bytes came this long ago...
inline constexpr std::chrono::milliseconds ssh_batch_age{16};
// ...or one after this long without any message from the channel.
inline constexpr std::chrono::milliseconds ssh_batch_idle{5};
// Room the batch buffer is made with.
inline constexpr std::size_t ssh_batch_room = 65536;
// The session channel's ChannelOptions::delivery_spacing: in a flood the reader takes the
// output about once a millisecond (some 100 KB at a fast terminal's rate) instead of packet by
// packet, a small share of the batching's own 5 and 16 ms; output after a pause, such as an
// echo, still comes at once.
inline constexpr std::chrono::microseconds ssh_output_spacing{1000};

// The user closed the session: the writer fires it, the reader waits for it. A fire while the
// reader does not wait is kept (one permit, and the flag).
struct ShutdownSignal {
    core::NotifyOne notify;
    std::atomic<bool> fired{false};

    void fire() {
        fired.store(true);
        notify.notify_one();
    }
};

// Where the reader's messages come from: the session channel in a session, a fake in tests.
class MessageSource {
public:
    virtual ~MessageSource() = default;
    // The next message, or the end (and the end again after it). Honours cancellation without
    // losing a message.
    virtual core::Task<ChannelRead> next() = 0;
    // A message (or the end) that next() would give at once, without waiting; none when nothing
    // has arrived yet. A source without this says none, and every message then goes through
    // next().
    virtual std::optional<ChannelRead> ready() { return std::nullopt; }
};

// Where the reader's batches go.
class BatchSink {
public:
    virtual ~BatchSink() = default;
    // One batch to the page.
    virtual void emit(std::span<const std::uint8_t> bytes) = 0;
    // After emit of a flushed batch: count it as unacknowledged and wait while the page is behind.
    virtual core::Task<void> flushed(std::size_t bytes) = 0;
};

// Collects the channel's output into batches until the session ends and answers the close
// reason: "eof" (end of file from the server), "closed" (channel closed, stream ended) or
// "disconnected" (the shutdown signal). Data and extended data join the batch alike; other
// messages pass. A batch is flushed (emit, then flushed) as soon as it holds more than
// ssh_flush_above bytes, when a message arrives ssh_batch_age or later after the batch's first
// bytes, or after ssh_batch_idle on `clock` without a message. The batch still open at the end
// goes out through emit alone (outside flow control). While flushed() waits, no message is taken
// and the signal is not looked at.
core::Task<std::string_view> collect_output(MessageSource& source, BatchSink& sink, ShutdownSignal& shutdown,
                                            core::Clock& clock);

// What the reader task owns for the life of the session.
struct ReaderParts {
    std::string id;
    std::shared_ptr<Channel> channel;  // reads only; the writer writes
    std::shared_ptr<ShutdownSignal> shutdown;
    TaskHandle writer;
    std::vector<TaskHandle> forwards;
    std::shared_ptr<session::FlowControl> flow;
    // Held, not used, so that the connection (and the jump legs under it) stay open.
    SshConnection connection;
};

// The session's reader: collect_output on the channel, then the end in this order: the open
// batch, stop the writer, stop the forwards (in order), "ssh-closed", remove_session on the
// session table, and release everything (the target's connection before the jumps under it).
// Flow control waits on `clock`.
core::Task<void> ssh_reader_task(session::SessionServices services, ReaderParts parts, core::Clock& clock);

// ---- the writer ----------------------------------------------------------------------------

// Takes the session's commands in order: Data is written to the channel (the first failed write
// ends the task, dropping what is queued, without closing the channel); Resize sends a window
// change, whatever comes of it; Close fires the shutdown signal, then closes the channel, and
// ends the task. When the task ends, for whatever reason, its receiver goes, so later input is
// refused ("session closed").
core::Task<void> ssh_writer_task(std::shared_ptr<Channel> channel, session::CommandReceiver commands,
                                 std::shared_ptr<ShutdownSignal> shutdown);

}  // namespace parlowen::ssh
