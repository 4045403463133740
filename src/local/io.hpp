// The moving parts of one local session. Two plain threads carry the output (a reader that
// reads the terminal into a bounded queue of chunks, and a pump that batches the chunks, emits
// them and waits for acknowledgements); a plain thread writes input into the terminal, fed by
// the session's writer task, which takes the session's commands. Nothing joins them: each ends
// by itself once the terminal's output has ended and the command channel has closed.
#pragma once

#include "core/clock.hpp"
#include "local/pty.hpp"
#include "local/queue.hpp"
#include "session/session_manager.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::local {

using Chunk = std::vector<std::uint8_t>;
using OutputQueue = ThreadQueue<Chunk>;
using InputQueue = ThreadQueue<Chunk>;

// One read of the terminal.
inline constexpr std::size_t read_size = 65536;
// Chunks waiting between the reader and the pump; a full queue stops the reading.
inline constexpr std::size_t queued_chunks = 64;
// A batch that holds more than this goes out at once...
inline constexpr std::size_t flush_above = 65535;
// ...and any other batch this long after its first chunk arrived.
inline constexpr std::chrono::milliseconds batch_delay{5};

// Shared by the reader (read_error), the writer task (user_closed) and the pump, which reads
// both only after the reader has gone.
struct SessionFlags {
    std::atomic<bool> user_closed{false};
    std::atomic<bool> read_error{false};
};

// Where the pump's batches and the session's end go.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    // One batch to the page.
    virtual void emit(std::span<const std::uint8_t> bytes) = 0;
    // After emit of a flushed batch: count it as unacknowledged and wait while the page is behind.
    virtual void flushed(std::size_t bytes) = 0;
    // Once, after the last emit.
    virtual void finish(std::string_view reason) = 0;
};

// The sink of a real session: "ssh-data" and "ssh-closed" to the window "main", flow control
// through the session's FlowControl, and removal from the session table. The waits run on the
// services' runtime; the pump's thread blocks until they are done.
class SessionSink final : public OutputSink {
public:
    SessionSink(session::SessionServices services, std::string id, std::shared_ptr<session::FlowControl> flow,
                core::Clock& clock);
    void emit(std::span<const std::uint8_t> bytes) override;
    void flushed(std::size_t bytes) override;
    void finish(std::string_view reason) override;

private:
    session::SessionServices services_;
    std::string id_;
    std::shared_ptr<session::FlowControl> flow_;
    core::Clock& clock_;
};

// Lets the writer thread close the command channel's receiving side when the terminal stops
// taking input, so that later input is refused ("session closed") instead of lost unseen.
class CommandCloser {
public:
    // The writer task, while it owns `commands`.
    void attach(session::CommandReceiver& commands);
    void detach();
    // The writer thread, once a write failed.
    void writer_failed();

private:
    std::mutex mu_;
    session::CommandReceiver* commands_ = nullptr;
    bool failed_ = false;
};

// Reads the terminal in read_size reads into the queue until the output ends (or a read fails:
// read_error) or the pump is gone.
void pty_reader_thread(std::shared_ptr<Pty> pty, OutputQueue::Sender out, std::shared_ptr<SessionFlags> flags);

// Batches the chunks: a batch goes out once it holds more than flush_above bytes, or when
// batch_delay has passed on `clock` since its first chunk arrived; then sink.flushed waits for
// acknowledgements. When the output ends, the open batch goes out unflushed (outside flow
// control), and finish() gets "disconnected" if the user closed the session, else "closed"
// after a read error, else "eof". `timers` runs the clock's sleeps when `clock` is not the
// system clock.
void pty_output_pump(OutputQueue::Receiver in, std::unique_ptr<OutputSink> sink, std::shared_ptr<SessionFlags> flags,
                     core::Clock& clock, core::asio::any_io_executor timers);

// Writes each input buffer whole; the first failure ends it and closes the command channel.
void pty_writer_thread(InputQueue::Receiver in, std::shared_ptr<Pty> pty, std::shared_ptr<CommandCloser> closer);

// Takes the session's commands: Data to the writer thread, Resize to the terminal (each value
// cut to its low 16 bits), Close ends the shell (user_closed first). After the channel ends (or
// Close) it waits for the shell to be gone, killing it when it lingers after a Close, then lets
// the writer thread finish and closes the terminal.
core::Task<void> local_writer_task(InputQueue::Sender input, std::shared_ptr<Pty> pty, session::CommandReceiver commands,
                                   std::shared_ptr<SessionFlags> flags, std::shared_ptr<CommandCloser> closer);

using session::OpenedSession;

// Starts the threads and the writer task of a session whose shell runs on `pty`. `first_input`,
// when not empty, is queued as the session's first command. The sink is a SessionSink on
// `clock`. Fails only when a thread cannot be started ("start session threads failed: {}");
// the shell is then hung up and the terminal closed.
Result<OpenedSession> start_session_io(session::SessionServices services, std::string id, std::shared_ptr<Pty> pty,
                                       Chunk first_input, core::Clock& clock);

}  // namespace parlowen::local
