/*
 * Moves a file's bytes over SFTP with several READ or WRITE requests in flight at once, as many
 * and as large as a Pace allows. Reader and writer each queue their requests in file order and
 * take replies from the front, so bytes are delivered, or counted as acknowledged, without gaps.
 * The delay of each good reply adjusts the Pace. A failed request is remembered, empties the queue
 * and is returned by later calls. An upload is complete only once flush() has succeeded.
 */
#include "sftp/client/pipeline.hpp"

#include "sftp/client/requests.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace parlowen::sftp {

namespace {

// READ and WRITE lengths are 32-bit on the wire.
std::size_t request_length(std::size_t asked, std::size_t client_default) {
    // 0 asks for the client's default. The result is at least 1 because later code divides by it.
    const std::size_t size = asked != 0 ? asked : client_default;
    return std::clamp<std::size_t>(size, 1, std::numeric_limits<std::uint32_t>::max());
}

SftpError given_up(const char* what) { return SftpError{ErrorKind::closed, 0, std::string(what) + " given up"}; }

// What a pipeline has in flight before the first reply has told anything about the link.
constexpr std::size_t initial_bytes = 512 * 1024;
// Halving the request size stops here (or at the size asked for, if smaller).
constexpr std::size_t smallest_request = 4096;

std::size_t initial_requests(std::size_t size, std::size_t window) {
    // 512 KiB in 32 KiB requests makes 16; a request above 512 KiB divides to 0 and is raised to
    // 1.
    return std::clamp<std::size_t>(initial_bytes / size, 1, window);
}

}  // namespace

namespace detail {

// The window counts requests and obeys both options: 1 MiB of max_bytes at 32 KiB each gives 32,
// even if options.window is 64. The initialiser of allowed reads window, so window has to be
// declared before it.
Pace::Pace(const PipelineOptions& options, std::size_t request_size, std::size_t initial)
    : window(std::clamp<std::size_t>(options.max_bytes / std::max<std::size_t>(request_size, 1), 1,
                                     std::max<std::size_t>(options.window, 1))),
      allowed(std::clamp<std::size_t>(initial, 1, window)),
      size(request_size),
      min_size(std::min(request_size, smallest_request)),
      target(options.latency_target) {}

// A full reply in time widens the pipeline by one request, up to window; a reply later than target
// narrows it. A target of zero or less turns the cuts off.
void Pace::on_reply(core::Clock::time_point issued, core::Clock::time_point came, bool full) {
    if (target > core::Clock::duration::zero() && came - issued > target) {
        // One cut per round trip: the requests issued before the last cut saw the old width.
        if (last_cut && issued < *last_cut) return;
        // With 16 requests out when the link slows, the first late reply cuts to 8; the other 15
        // were issued before it came and change nothing.
        last_cut = came;
        if (allowed > 1) {
            allowed /= 2;
        } else {
            // The size shrinks only once a single request is left: 32768, 16384, 8192, 4096.
            // Nothing here raises it again.
            size = std::max(min_size, size / 2);
        }
        return;
    }
    if (full && allowed < window) ++allowed;
}

}  // namespace detail

// ---- RemoteReader ------------------------------------------------------------------------------

RemoteReader::RemoteReader(SftpClient& client, Handle handle, PipelineOptions options, std::uint64_t offset,
                           std::optional<std::uint64_t> size_hint)
    : session_(client.session_),
      handle_(std::move(handle)),
      pace_(options, request_length(options.request_size, client.read_size()), 1),
      hint_(size_hint),
      next_request_(offset),
      delivered_end_(offset) {
    if (hint_) {
        // Enough requests to cover the hinted size, up to the first flight's bytes; when they
        // cover it, one more that finds the end goes with them (it asks for bytes the file
        // should not have, so it costs nothing on the link).
        const std::uint64_t left = *hint_ > offset ? *hint_ - offset : 0;
        // Rounds up without adding to left, which could overflow for a huge hint. 100,000 bytes in
        // 32 KiB requests are 3 full ones and one of 1,696, so data is 4 and allowed becomes 5 if
        // the window permits.
        const std::uint64_t data = left / pace_.size + (left % pace_.size != 0 ? 1 : 0);
        const std::uint64_t first = initial_requests(pace_.size, pace_.window);
        pace_.allowed = static_cast<std::size_t>(
            std::min<std::uint64_t>(data <= first ? data + 1 : first, pace_.window));
    }
}

RemoteReader::~RemoteReader() = default;

// front is for the rest of a short reply, which must come before the requests already queued to
// keep file order.
void RemoteReader::issue(std::uint64_t offset, std::size_t length, bool front) {
    auto packet = detail::read_packet(handle_, offset, static_cast<std::uint32_t>(length));
    const auto issued = session_->clock().now();
    auto ticket = session_->send(std::move(packet));
    if (front) {
        queue_.push_front(InFlight{offset, length, issued, std::move(ticket)});
    } else {
        queue_.push_back(InFlight{offset, length, issued, std::move(ticket)});
    }
}

void RemoteReader::top_up() {
    while (!eof_ && !failed_ && queue_.size() < pace_.allowed) {
        // Past the expected end the file may have grown: one request at a time finds out.
        if (hint_ && next_request_ > *hint_ && !queue_.empty()) break;
        // The requests end exactly at the expected end, so that the one beyond it goes out with
        // them and finds the end in the same round trip. (A request across the end would come
        // back short, and only the request for the rest of it would find the end, a round trip
        // later: the whole cost of a small file twice over.)
        std::size_t length = pace_.size;
        // For a hint of 100,000 from offset 0 at 32 KiB, requests start at 0, 32768, 65536 and
        // 98304, the last one 1,696 bytes long, and a full-size one follows at 100,000.
        if (hint_ && next_request_ < *hint_) length = static_cast<std::size_t>(std::min<std::uint64_t>(length, *hint_ - next_request_));
        issue(next_request_, length, false);
        next_request_ += length;
    }
}

void RemoteReader::fail(SftpError error) {
    failed_ = std::move(error);
    queue_.clear();
    current_ = Data{};
    used_ = 0;
}

// Returns true when current_ holds bytes not yet taken, false at the end of the file, else the
// error. Callers record what they took in used_; a new reply is awaited only when nothing is left.
core::Task<SftpResult<bool>> RemoteReader::fill() {
    if (failed_) co_return *failed_;
    if (used_ < current_.size()) co_return true;
    current_ = Data{};
    used_ = 0;
    if (eof_) co_return false;
    top_up();
    // The queue cannot be empty here: eof_ and failed_ are unset and allowed is at least 1, so
    // top_up() issued a request if none was out.
    InFlight head = std::move(queue_.front());
    queue_.pop_front();
    std::optional<SftpResult<Reply>> reply;
    try {
        reply.emplace(co_await head.ticket.wait());
    } catch (...) {
        // The head has already left the queue, so going on after this would skip its bytes. The
        // reader is failed for good instead.
        fail(given_up("read"));
        throw;
    }
    // Uses the reply's arrival time, so that one left waiting while the caller was busy does not
    // look like a slow link.
    const auto came = reply->ok() ? reply->value().received : session_->clock().now();
    auto data = detail::expect_data(std::move(*reply), head.length);
    if (!data) {
        fail(std::move(data).take_error());
        co_return *failed_;
    }
    if (data->empty()) {  // the end of the file (an empty reply counts as one too)
        eof_ = true;
        queue_.clear();
        co_return false;
    }
    const std::size_t n = data->size();
    pace_.on_reply(head.issued, came, n == head.length);
    // Asked for 32768 at 65536 and given 10000, this requests 22768 at 75536. It takes the place
    // of the head just removed, before top_up() counts the queue.
    if (n < head.length) issue(head.offset + n, head.length - n, true);
    delivered_end_ = head.offset + n;
    current_ = std::move(*data);
    top_up();
    co_return true;
}

// The span points into current_, so it is good only until the next call of next() or read(). An
// empty one means the end of the file.
core::Task<SftpResult<std::span<const std::uint8_t>>> RemoteReader::next() {
    auto more = co_await fill();
    if (!more) co_return std::move(more).take_error();
    if (!*more) co_return std::span<const std::uint8_t>{};
    auto rest = current_.bytes().subspan(used_);
    used_ = current_.size();
    co_return rest;
}

core::Task<SftpResult<std::size_t>> RemoteReader::read(std::span<std::uint8_t> into) {
    std::size_t filled = 0;
    while (filled < into.size()) {
        auto more = co_await fill();
        if (!more) {
            if (filled > 0) break;  // the error waits for the next call
            co_return std::move(more).take_error();
        }
        if (!*more) break;
        const auto rest = current_.bytes().subspan(used_);
        const std::size_t n = std::min(rest.size(), into.size() - filled);
        std::memcpy(into.data() + filled, rest.data(), n);
        used_ += n;
        filled += n;
    }
    co_return filled;
}

// ---- RemoteWriter ------------------------------------------------------------------------------

RemoteWriter::RemoteWriter(SftpClient& client, Handle handle, PipelineOptions options, std::uint64_t offset)
    : session_(client.session_),
      handle_(std::move(handle)),
      pace_(options, request_length(options.request_size, client.write_size()), 0),
      offset_(offset) {
    // Set here because the count depends on the size and window that Pace has just worked out.
    pace_.allowed = initial_requests(pace_.size, pace_.window);
}

RemoteWriter::~RemoteWriter() = default;

// offset_ moves on at sending, not at the reply, so the next packet can be built at once. length
// must match the data in packet, or the file gets gaps or overlaps.
void RemoteWriter::send(Bytes packet, std::size_t length) {
    const auto issued = session_->clock().now();
    auto ticket = session_->send(std::move(packet));
    queue_.push_back(InFlight{length, issued, std::move(ticket)});
    offset_ += length;
}

// The queue must not be empty. Taking replies oldest first makes acknowledged_ an unbroken run of
// bytes from the start offset, even when later writes are answered sooner.
core::Task<SftpResult<void>> RemoteWriter::settle_oldest() {
    InFlight oldest = std::move(queue_.front());
    queue_.pop_front();
    std::optional<SftpResult<Reply>> reply;
    try {
        reply.emplace(co_await oldest.ticket.wait());
    } catch (...) {
        failed_ = given_up("write");
        queue_.clear();
        throw;
    }
    const auto came = reply->ok() ? reply->value().received : session_->clock().now();
    auto done = detail::expect_status(std::move(*reply));
    if (!done) {
        failed_ = done.failure();
        queue_.clear();
        co_return *failed_;
    }
    pace_.on_reply(oldest.issued, came, true);
    acknowledged_ += oldest.length;
    co_return SftpResult<void>{};
}

// Takes only replies that are already there. A write answered early stays queued while the one
// before it is unanswered.
core::Task<SftpResult<void>> RemoteWriter::settle_ready() {
    while (!queue_.empty() && queue_.front().ticket.ready()) {
        auto settled = co_await settle_oldest();
        if (!settled) co_return settled;
    }
    co_return SftpResult<void>{};
}

core::Task<SftpResult<void>> RemoteWriter::make_room() {
    if (failed_) co_return *failed_;
    auto ready = co_await settle_ready();
    if (!ready) co_return ready;
    // Settling may halve allowed, so it is read afresh each time: with 16 out and a cut to 8, this
    // goes on until 7 are left.
    while (queue_.size() >= pace_.allowed) {
        auto settled = co_await settle_oldest();
        if (!settled) co_return settled;
    }
    co_return SftpResult<void>{};
}

core::Task<SftpResult<void>> RemoteWriter::write(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        auto room = co_await make_room();
        if (!room) co_return room;
        // Read after make_room(), which may have reduced the size.
        const std::size_t n = std::min(pace_.size, data.size());
        PacketWriter w(msg::write, detail::write_header_size(handle_) + n);
        w.string(handle_.bytes).u64(offset_).string(data.first(n));
        send(std::move(w).finish(), n);
        data = data.subspan(n);
    }
    // Matters when data was empty from the start: an earlier failure is still reported.
    if (failed_) co_return *failed_;
    co_return SftpResult<void>{};
}

// Reads the source straight into the packet, saving a copy. The offset is written before the
// source is awaited, so no other write may run on this writer until this one completes.
core::Task<SftpResult<std::size_t>> RemoteWriter::write_from(UploadSource& source) {
    auto room = co_await make_room();
    if (!room) co_return std::move(room).take_error();
    const std::size_t size = pace_.size;
    PacketWriter w(msg::write, detail::write_header_size(handle_) + size);
    w.string(handle_.bytes).u64(offset_);
    const std::size_t length_at = w.reserve_raw(4);
    const std::size_t data_at = w.reserve_raw(size);
    auto got = co_await source.read(std::span<std::uint8_t>(w.bytes().data() + data_at, size));
    if (!got) co_return SftpError{ErrorKind::local, 0, got.error()};
    const std::size_t n = std::min(*got, size);
    if (n == 0) co_return std::size_t{0};
    // The length was unknown until now: if 1,000 bytes came for a 32768 request, the field gets
    // 1,000 and the unused tail is cut off. A short read is not the end of the source; only 0 is.
    put_u32(w.bytes().data() + length_at, static_cast<std::uint32_t>(n));
    w.bytes().resize(data_at + n);
    send(std::move(w).finish(), n);
    co_return n;
}

// Success means every write sent so far has been confirmed by the server.
core::Task<SftpResult<void>> RemoteWriter::flush() {
    if (failed_) co_return *failed_;
    while (!queue_.empty()) {
        auto settled = co_await settle_oldest();
        if (!settled) co_return settled;
    }
    co_return SftpResult<void>{};
}

// ---- whole files -------------------------------------------------------------------------------

core::Task<SftpResult<std::uint64_t>> download(SftpClient& client, Handle handle, DownloadSink& sink,
                                               TransferOptions options) {
    RemoteReader reader(client, std::move(handle), options.pipeline, 0, options.size_hint);
    std::uint64_t done = 0;
    if (options.progress) options.progress(done);
    for (;;) {
        auto chunk = co_await reader.next();
        if (!chunk) co_return std::move(chunk).take_error();
        if (chunk->empty()) break;
        // The chunk lies in the reader's memory, so the sink must be done with it before next()
        // runs again.
        auto written = co_await sink.write(*chunk);
        if (!written) co_return SftpError{ErrorKind::local, 0, written.error()};
        done += chunk->size();
        if (options.progress) options.progress(done);
    }
    co_return done;
}

core::Task<SftpResult<std::uint64_t>> upload(SftpClient& client, Handle handle, UploadSource& source,
                                             TransferOptions options) {
    RemoteWriter writer(client, std::move(handle), options.pipeline, 0);
    std::uint64_t reported = 0;
    if (options.progress) options.progress(reported);
    for (;;) {
        auto sent = co_await writer.write_from(source);
        if (!sent) co_return std::move(sent).take_error();
        if (*sent == 0) break;
        // Progress counts confirmed bytes, not sent ones, so it trails the source and is reported
        // only when it has moved.
        if (options.progress && writer.acknowledged() != reported) {
            reported = writer.acknowledged();
            options.progress(reported);
        }
    }
    auto flushed = co_await writer.flush();
    if (!flushed) co_return std::move(flushed).take_error();
    if (options.progress && writer.acknowledged() != reported) options.progress(writer.acknowledged());
    co_return writer.acknowledged();
}

}  // namespace parlowen::sftp
