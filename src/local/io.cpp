#include "local/io.hpp"

#include <boost/asio/use_future.hpp>

#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

namespace parlowen::local {

namespace asio = boost::asio;

namespace {

// Runs a task on the runtime and blocks this plain thread until it is done. A task that fails
// (the runtime going away at exit) counts as done.
void block_on(const asio::any_io_executor& ex, core::Task<void> task) {
    try {
        asio::co_spawn(ex, std::move(task), asio::use_future).get();
    } catch (...) {
    }
}

}  // namespace

// ---- SessionSink ---------------------------------------------------------------------------

SessionSink::SessionSink(session::SessionServices services, std::string id, std::shared_ptr<session::FlowControl> flow,
                         core::Clock& clock)
    : services_(services), id_(std::move(id)), flow_(std::move(flow)), clock_(clock) {}

void SessionSink::emit(std::span<const std::uint8_t> bytes) { session::emit_ssh_data(services_.emitter, id_, bytes); }

void SessionSink::flushed(std::size_t bytes) {
    flow_->pending.fetch_add(static_cast<std::int64_t>(bytes));
    // Below the high mark wait_for_ack returns at once: spare the runtime a round trip.
    if (flow_->pending.load() >= session::flow_high_mark) {
        block_on(services_.runtime.executor(), session::wait_for_ack(flow_, clock_));
    }
    if (!services_.emitter.has_room(session::output_window)) {
        block_on(services_.runtime.executor(), session::wait_for_page(services_.emitter));
    }
}

void SessionSink::finish(std::string_view reason) {
    session::emit_ssh_closed(services_.emitter, id_, reason);
    block_on(services_.runtime.executor(), session::remove_session(services_.sessions, id_));
}

// ---- CommandCloser -------------------------------------------------------------------------

void CommandCloser::attach(session::CommandReceiver& commands) {
    std::lock_guard lk(mu_);
    commands_ = &commands;
    if (failed_) commands.close();
}

void CommandCloser::detach() {
    std::lock_guard lk(mu_);
    commands_ = nullptr;
}

void CommandCloser::writer_failed() {
    std::lock_guard lk(mu_);
    failed_ = true;
    // Only closes the channel's shared state; the task keeps receiving what was queued.
    if (commands_ != nullptr) commands_->close();
}

// ---- the threads ---------------------------------------------------------------------------

void pty_reader_thread(std::shared_ptr<Pty> pty, OutputQueue::Sender out, std::shared_ptr<SessionFlags> flags) {
    Chunk buffer(read_size);
    for (;;) {
        auto n = pty->read(buffer);
        if (!n) {
            flags->read_error.store(true);
            return;
        }
        if (*n == 0) return;
        Chunk chunk(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
        if (!out.push(std::move(chunk))) return;
    }
}

void pty_output_pump(OutputQueue::Receiver in, std::unique_ptr<OutputSink> sink, std::shared_ptr<SessionFlags> flags,
                     core::Clock& clock, core::asio::any_io_executor timers) {
    auto flush = [&](Chunk& batch) {
        sink->emit(batch);
        sink->flushed(batch.size());
        batch = Chunk();
    };
    bool ended = false;
    while (!ended) {
        auto first = in.pop();
        if (!first) break;
        Chunk batch = std::move(*first);
        const auto deadline = clock.now() + batch_delay;
        for (;;) {
            // Size before time, and both before each wait: one full read goes out at once.
            if (batch.size() > flush_above || clock.now() >= deadline) {
                flush(batch);
                break;
            }
            Chunk next;
            const auto got = in.pop_until(deadline, clock, timers, next);
            if (got == PopStatus::Item) {
                batch.insert(batch.end(), next.begin(), next.end());
                continue;
            }
            if (got == PopStatus::TimedOut) {
                flush(batch);
                break;
            }
            // The output ended with a batch open: it goes out without waiting for anything.
            sink->emit(batch);
            ended = true;
            break;
        }
    }
    const std::string_view reason = flags->user_closed.load() ? session::reason_disconnected
                                    : flags->read_error.load() ? session::reason_closed
                                                               : session::reason_eof;
    sink->finish(reason);
}

void pty_writer_thread(InputQueue::Receiver in, std::shared_ptr<Pty> pty, std::shared_ptr<CommandCloser> closer) {
    while (auto buffer = in.pop()) {
        if (!pty->write_all(*buffer)) {
            // Refuse what is queued and what comes, rather than keep it for nobody. The commands
            // close first: once the queue is gone the writer task stops at its next push and lets
            // go of them, and a close after that would reach nobody, leaving input accepted for
            // a terminal that no longer takes it.
            closer->writer_failed();
            in = InputQueue::Receiver();
            return;
        }
    }
}

core::Task<void> local_writer_task(InputQueue::Sender input, std::shared_ptr<Pty> pty, session::CommandReceiver commands,
                                   std::shared_ptr<SessionFlags> flags, std::shared_ptr<CommandCloser> closer) {
    closer->attach(commands);
    bool close_requested = false;
    for (;;) {
        auto command = co_await commands.recv();
        if (!command) break;
        if (auto* data = std::get_if<session::Data>(&*command)) {
            if (!input.push(std::move(data->bytes))) break;
        } else if (auto* size = std::get_if<session::Resize>(&*command)) {
            (void)pty->resize(static_cast<std::uint16_t>(size->cols), static_cast<std::uint16_t>(size->rows));
        } else {
            flags->user_closed.store(true);
            pty->hang_up();
            close_requested = true;
            break;
        }
    }
    closer->detach();
    try {
        co_await pty->reap(close_requested);
    } catch (const std::exception&) {
        // The shell could not be watched; closing the terminal below still ends the session.
    }
    input = InputQueue::Sender();  // the writer thread writes what is queued, then ends
    pty->close();                  // the reader takes what is left, then sees the end
    commands = session::CommandReceiver();
}

// ---- start ---------------------------------------------------------------------------------

Result<OpenedSession> start_session_io(session::SessionServices services, std::string id, std::shared_ptr<Pty> pty,
                                       Chunk first_input, core::Clock& clock) {
    auto [out_tx, out_rx] = OutputQueue::make(queued_chunks);
    auto [in_tx, in_rx] = InputQueue::make(0);
    auto [cmd_tx, cmd_rx] = session::CommandChannel::make();
    auto flags = std::make_shared<SessionFlags>();
    auto flow = std::make_shared<session::FlowControl>();
    auto closer = std::make_shared<CommandCloser>();
    // Queued before anyone else can reach the channel, so it is the shell's first input.
    if (!first_input.empty()) cmd_tx.send(session::Data{std::move(first_input)});

    try {
        std::thread(pty_reader_thread, pty, std::move(out_tx), flags).detach();
        auto sink = std::make_unique<SessionSink>(services, id, flow, clock);
        std::thread(pty_output_pump, std::move(out_rx), std::move(sink), flags, std::ref(clock),
                    services.runtime.executor())
            .detach();
        std::thread(pty_writer_thread, std::move(in_rx), pty, closer).detach();
    } catch (const std::system_error& e) {
        // Threads that did start end by themselves once the shell and its output are gone.
        pty->hang_up();
        pty->close();
        return fail(std::string("start session threads failed: ") + e.what());
    }
    services.runtime.spawn(local_writer_task(std::move(in_tx), pty, std::move(cmd_rx), flags, closer));
    return OpenedSession{std::move(id), std::move(cmd_tx), std::move(flow)};
}

}  // namespace parlowen::local
