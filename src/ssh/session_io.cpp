#include "ssh/session_io.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <optional>
#include <utility>
#include <variant>

namespace parlowen::ssh {

namespace asio = core::asio;

// ---- TaskHandle ----------------------------------------------------------------------------

namespace {

core::Task<void> run_abortable(core::Task<void> task, std::shared_ptr<core::NotifyOne> stop) {
    try {
        auto stopped = stop->wait();
        co_await core::select(std::move(task), std::move(stopped));
    } catch (const boost::system::system_error& e) {
        if (e.code() != asio::error::operation_aborted) core::report_escaped_exception(std::current_exception());
    } catch (...) {
        core::report_escaped_exception(std::current_exception());
    }
}

}  // namespace

void TaskHandle::abort() const {
    // The permit of a NotifyOne is what makes a stop before the start (or a second stop) safe.
    if (stop_) stop_->notify_one();
}

TaskHandle spawn_abortable(const core::asio::any_io_executor& executor, core::Task<void> task) {
    TaskHandle handle;
    handle.stop_ = std::make_shared<core::NotifyOne>();
    auto running = run_abortable(std::move(task), handle.stop_);
    asio::co_spawn(executor, std::move(running), asio::detached);
    return handle;
}

// ---- collect_output ------------------------------------------------------------------------

namespace {

enum class Woke { message, shutdown, idle };

struct Wake {
    Woke what = Woke::message;
    ChannelRead message;
};

// One wait of the loop: the next message, the shutdown signal, and, while a batch is open, the
// idle timer. The message is listed first, so that a message that arrived is never dropped
// when another branch completes at the same moment; a signal that is passed over that way is
// still seen through its flag on the next pass.
core::Task<Wake> wait_once(MessageSource& source, ShutdownSignal& shutdown, core::Clock& clock, bool batch_open) {
    auto read = source.next();
    auto stop = shutdown.notify.wait();
    if (!batch_open) {
        auto first = co_await core::select(std::move(read), std::move(stop));
        if (first.index() == 0) co_return Wake{Woke::message, std::get<0>(std::move(first))};
        co_return Wake{Woke::shutdown, {}};
    }
    auto idle = clock.sleep_for(ssh_batch_idle);
    auto first = co_await core::select(std::move(read), std::move(stop), std::move(idle));
    if (first.index() == 0) co_return Wake{Woke::message, std::get<0>(std::move(first))};
    co_return Wake{first.index() == 1 ? Woke::shutdown : Woke::idle, {}};
}

}  // namespace

core::Task<std::string_view> collect_output(MessageSource& source, BatchSink& sink, ShutdownSignal& shutdown,
                                            core::Clock& clock) {
    std::vector<std::uint8_t> batch;
    batch.reserve(ssh_batch_room);
    auto batch_start = clock.now();
    std::string_view reason = session::reason_closed;

    for (;;) {
        if (shutdown.fired.load()) {
            reason = session::reason_disconnected;
            break;
        }
        // A message that is there already is taken without waiting: the pass's timer could not
        // have run out, and a reader that fell behind during a flood catches up without a
        // suspension (and a wake-up of another thread) per message.
        Wake wake;
        if (auto arrived = source.ready()) {
            wake.message = std::move(*arrived);
        } else {
            wake = co_await wait_once(source, shutdown, clock, !batch.empty());
        }
        bool flush = false;
        if (wake.what == Woke::shutdown) {
            reason = session::reason_disconnected;
            break;
        }
        if (wake.what == Woke::idle) {
            flush = true;
        } else if (auto* data = std::get_if<ChannelData>(&wake.message)) {
            const auto now = clock.now();
            if (batch.empty()) batch_start = now;
            batch.insert(batch.end(), data->bytes.begin(), data->bytes.end());
            if (batch.size() > ssh_flush_above) {
                flush = true;
            } else {
                // Whole milliseconds, rounded down; a clock that reads earlier counts as 0.
                const auto age = now > batch_start ? std::chrono::duration_cast<std::chrono::milliseconds>(now - batch_start)
                                                   : std::chrono::milliseconds(0);
                flush = age >= ssh_batch_age;
            }
        } else {
            const auto& end = std::get<ChannelEnd>(wake.message);
            // Our own close makes the server end the channel: that end is the user's close.
            reason = shutdown.fired.load() ? session::reason_disconnected
                     : end.eof             ? session::reason_eof
                                           : session::reason_closed;
            break;
        }
        if (flush) {
            sink.emit(batch);
            const std::size_t n = batch.size();
            batch.clear();  // keeps its room
            co_await sink.flushed(n);
        }
    }
    // The rest goes out as it is: nobody is left to acknowledge it.
    if (!batch.empty()) sink.emit(batch);
    co_return reason;
}

// ---- the reader task -----------------------------------------------------------------------

namespace {

class ChannelSource final : public MessageSource {
public:
    explicit ChannelSource(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    core::Task<ChannelRead> next() override { return channel_->read(); }
    std::optional<ChannelRead> ready() override { return channel_->try_read(); }

private:
    std::shared_ptr<Channel> channel_;
};

class SessionBatchSink final : public BatchSink {
public:
    SessionBatchSink(app::Emitter& emitter, const std::string& id, std::shared_ptr<session::FlowControl> flow,
                     core::Clock& clock)
        : emitter_(emitter), id_(id), flow_(std::move(flow)), clock_(clock) {}

    void emit(std::span<const std::uint8_t> bytes) override { session::emit_ssh_data(emitter_, id_, bytes); }

    core::Task<void> flushed(std::size_t bytes) override {
        const auto now_pending = flow_->pending.fetch_add(static_cast<std::int64_t>(bytes)) + static_cast<std::int64_t>(bytes);
        // Below the high mark wait_for_ack returns at once: spare the round trip.
        if (now_pending >= session::flow_high_mark) co_await session::wait_for_ack(flow_, clock_);
        if (!emitter_.has_room(session::output_window)) co_await session::wait_for_page(emitter_);
    }

private:
    app::Emitter& emitter_;
    const std::string& id_;
    std::shared_ptr<session::FlowControl> flow_;
    core::Clock& clock_;
};

}  // namespace

core::Task<void> ssh_reader_task(session::SessionServices services, ReaderParts parts, core::Clock& clock) {
    std::string_view reason = session::reason_closed;
    {
        ChannelSource source(parts.channel);
        SessionBatchSink sink(services.emitter, parts.id, parts.flow, clock);
        try {
            reason = co_await collect_output(source, sink, *parts.shutdown, clock);
        } catch (const std::exception&) {
            // Only the runtime going away gets here; the session still ends in order.
        }
    }
    parts.writer.abort();
    for (const auto& forward : parts.forwards) forward.abort();
    session::emit_ssh_closed(services.emitter, parts.id, reason);
    try {
        co_await session::remove_session(services.sessions, parts.id);
    } catch (const std::exception&) {
    }
    // Release in order: the channel, then the connection (its destructor drops the target
    // before the jump legs under it).
    parts.channel.reset();
    parts.connection = SshConnection();
}

// ---- the writer task -----------------------------------------------------------------------

core::Task<void> ssh_writer_task(std::shared_ptr<Channel> channel, session::CommandReceiver commands,
                                 std::shared_ptr<ShutdownSignal> shutdown) {
    for (;;) {
        auto command = co_await commands.recv();
        if (!command) break;
        if (auto* data = std::get_if<session::Data>(&*command)) {
            auto written = co_await channel->write(std::move(data->bytes));
            if (!written) break;
        } else if (const auto* size = std::get_if<session::Resize>(&*command)) {
            (void)co_await channel->window_change(size->cols, size->rows);
        } else {
            shutdown->fire();
            (void)co_await channel->close();
            break;
        }
    }
    // Later input is refused instead of queued for nobody.
    commands = session::CommandReceiver();
}

}  // namespace parlowen::ssh
