/*
 * Turns one line of a JSON log into a LogLine with its time, token counts, duplicate key and cost,
 * or into nothing when the line does not qualify. read_log_line drives it: a Reader walks the line
 * once and fills LineFields, then the time stamp is parsed, the message object chosen and the cost
 * worked out. The Reader checks the syntax even of members it skips, so an error in one of them
 * drops the whole line. Strings are kept as views where possible, so the raw line must outlive the
 * parsed fields; the returned LogLine holds its own key.
 */
#include "usage/log_line.hpp"

#include "core/unicode.hpp"

#include <algorithm>
#include <cstring>

namespace parlowen::usage::detail {

namespace {

// ---- time stamps ------------------------------------------------------------------------------

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so that a leap day falls at the end: January and February
    // belong to the year before.
    y -= m <= 2;
    // A 400-year cycle has 146097 days. Division truncates towards zero, so negative years are
    // shifted by 399 to round down.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves day 0 from 1 March of year 0 to 1970-01-01. That date gives era 4, yoe 369, doy
    // 306 and doe 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// m must be 1 to 12, as it indexes the table; parse_rfc3339 tests the month before calling.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) return 29;
    return kDays[m - 1];
}

bool digits(std::string_view s, std::size_t at, std::size_t n, unsigned& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return true;
}

// ---- JSON -------------------------------------------------------------------------------------

// A string member's value: a view of the line when it has no escapes, else its decoded copy.
struct Text {
    // May point into this Text's own decoded, so a filled Text should stay where it is: a copy's
    // view would still point at the original.
    std::string_view view;
    std::string decoded;
    bool is_string = false;
};

struct Counts {
    std::uint64_t input = 0, output = 0, cache_write = 0, cache_read = 0;
};

// The members read from an object that may serve as the message object.
struct MessageFields {
    // Set as soon as the key is seen, even if its value is no object; such a line has usage with
    // zero counts.
    bool has_usage = false;
    Counts usage;
    Text id;
    Text model;
};

// Objects and arrays nested deeper than this fail the line, which bounds the recursion through
// skip_value.
constexpr int kMaxDepth = 128;

// A strict reader over one line. Every function leaves `p_` after what it read and returns false
// on malformed input.
class Reader {
public:
    explicit Reader(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

    bool at_end() {
        space();
        return p_ == end_;
    }

    void space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    // Skips white space and tests without consuming, so after a true answer the caller steps over
    // the character itself.
    bool peek(char c) {
        space();
        return p_ != end_ && *p_ == c;
    }

    // Walks an object's members; `member(key)` must read the member's value.
    template <class F>
    bool object(F&& member) {
        // Failures leave depth_ raised; a false result ends the reading of the line, so the count
        // is not needed again.
        if (!peek('{') || ++depth_ > kMaxDepth) return false;
        ++p_;
        if (peek('}')) {
            ++p_;
            --depth_;
            return true;
        }
        std::string key_buf;
        for (;;) {
            Text key;
            if (!peek('"') || !string(key)) return false;
            if (!peek(':')) return false;
            ++p_;
            if (!member(key.view)) return false;
            space();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != '}') return false;
            ++p_;
            --depth_;
            return true;
        }
    }

    bool skip_value() {
        space();
        if (p_ == end_) return false;
        switch (*p_) {
            case '"':
                return skip_string();
            case '{':
                return object([this](std::string_view) { return skip_value(); });
            case '[':
                return array();
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                return number(nullptr);
        }
    }

    // A string value into `out` (is_string set), or any other value skipped (is_string cleared).
    bool text_or_skip(Text& out) {
        // Cleared first so that the last of repeated members decides: "id":"a" followed by "id":7
        // ends up as no string.
        out.is_string = false;
        out.view = {};
        if (!peek('"')) return skip_value();
        if (!string(out)) return false;
        out.is_string = true;
        return true;
    }

    // A count: a non-negative integer that fits 64 bits, anything else 0.
    bool count(std::uint64_t& out) {
        out = 0;
        space();
        if (p_ != end_ && ((*p_ >= '0' && *p_ <= '9') || *p_ == '-')) return number(&out);
        return skip_value();
    }

    bool counts(Counts& out) {
        out = {};
        if (!peek('{')) return skip_value();
        return object([&](std::string_view key) {
            if (key == "input_tokens") return count(out.input);
            if (key == "output_tokens") return count(out.output);
            if (key == "cache_creation_input_tokens") return count(out.cache_write);
            if (key == "cache_read_input_tokens") return count(out.cache_read);
            return skip_value();
        });
    }

    // Reads a member that a message object may hold; false in `taken` for other keys.
    bool message_member(std::string_view key, MessageFields& m, bool& taken) {
        // When taken comes back false nothing was read, and the caller must skip the value itself.
        taken = true;
        if (key == "usage") {
            m.has_usage = true;
            return counts(m.usage);
        }
        if (key == "id") return text_or_skip(m.id);
        if (key == "model") return text_or_skip(m.model);
        taken = false;
        return true;
    }

private:
    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
            return false;
        }
        p_ += word.size();
        return true;
    }

    bool array() {
        if (++depth_ > kMaxDepth) return false;
        ++p_;
        if (peek(']')) {
            ++p_;
            --depth_;
            return true;
        }
        for (;;) {
            if (!skip_value()) return false;
            space();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != ']') return false;
            ++p_;
            --depth_;
            return true;
        }
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?; `value`, when given, gets the number when it
    // is a non-negative integer within 64 bits, else 0.
    bool number(std::uint64_t* value) {
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
        std::uint64_t v = 0;
        bool overflow = false;
        // A leading zero ends the integer part, so in 012 the reader stops at the 1 and the caller
        // refuses the line.
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
                const auto d = static_cast<std::uint64_t>(*p_ - '0');
                // Tested before multiplying: with v at 1844674407370955161 a 5 still fits and a 6
                // does not. The remaining digits are read on regardless, so that p_ ends after the
                // number.
                if (v > (UINT64_MAX - d) / 10) overflow = true;
                v = v * 10 + d;
                ++p_;
            }
        }
        bool integral = true;
        if (p_ != end_ && *p_ == '.') {
            // A fraction or exponent makes the count 0 even for a whole value such as 5.0 or 1e3.
            integral = false;
            ++p_;
            if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (value != nullptr) *value = integral && !negative && !overflow ? v : 0;
        return true;
    }

    // Takes an unsigned char because UTF-8 bytes from 0x80 up would be negative in a signed char
    // and look like control characters.
    static bool plain(unsigned char c) { return c != '"' && c != '\\' && c >= 0x20; }

    bool skip_string() {
        ++p_;
        for (;;) {
            while (p_ != end_ && plain(static_cast<unsigned char>(*p_))) ++p_;
            if (p_ == end_) return false;
            if (*p_ == '"') {
                ++p_;
                return true;
            }
            if (*p_ != '\\') return false;  // a control character
            char32_t ignored;
            if (!escape(ignored)) return false;
        }
    }

    // At a backslash: one escape, decoded; an unpaired surrogate is malformed.
    bool escape(char32_t& out) {
        const core::JsonEscape e = core::decode_json_escape(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
        if (e.fault != core::JsonEscape::Fault::none) return false;
        p_ += e.length;
        out = e.code_point;
        return true;
    }

    // A string into `out`: a view when it holds no escape, else decoded into out.decoded.
    bool string(Text& out) {
        ++p_;
        const char* start = p_;
        while (p_ != end_ && plain(static_cast<unsigned char>(*p_))) ++p_;
        if (p_ == end_) return false;
        if (*p_ == '"') {
            out.view = std::string_view(start, static_cast<std::size_t>(p_ - start));
            ++p_;
            return true;
        }
        // First escape met: the plain run before it is copied, then escapes and runs are appended
        // in turn. For a\nb that is a, a line feed, b.
        out.decoded.assign(start, p_);
        for (;;) {
            if (p_ == end_) return false;
            if (*p_ == '"') {
                ++p_;
                // Set at the closing quote, when decoded has stopped growing; an append can move
                // its buffer and would leave an earlier view dangling.
                out.view = out.decoded;
                return true;
            }
            if (*p_ != '\\') return false;
            char32_t cp;
            if (!escape(cp)) return false;
            core::append_utf8(out.decoded, cp);
            const char* run = p_;
            while (p_ != end_ && plain(static_cast<unsigned char>(*p_))) ++p_;
            out.decoded.append(run, p_);
        }
    }

    const char* p_;
    const char* end_;
    int depth_ = 0;
};

struct LineFields {
    Text timestamp;
    Text request_id;
    bool has_message = false;
    bool message_is_object = false;
    MessageFields message;
    MessageFields top;  // the line's own members, the message object when `message` is absent
};

bool read_fields(std::string_view line, LineFields& f) {
    Reader r(line);
    if (!r.peek('{')) return false;
    const bool ok = r.object([&](std::string_view key) {
        if (key == "timestamp") return r.text_or_skip(f.timestamp);
        if (key == "requestId") return r.text_or_skip(f.request_id);
        if (key == "message") {
            f.has_message = true;
            // A repeated message member replaces the earlier one whole, so fields of the two do
            // not mix.
            f.message = MessageFields{};
            f.message_is_object = r.peek('{');
            if (!f.message_is_object) return r.skip_value();
            return r.object([&](std::string_view inner) {
                bool taken;
                if (!r.message_member(inner, f.message, taken)) return false;
                return taken || r.skip_value();
            });
        }
        // The line's own members are collected even beside a message, because their order is free
        // and message may come later.
        bool taken;
        if (!r.message_member(key, f.top, taken)) return false;
        return taken || r.skip_value();
    });
    return ok && r.at_end();
}

}  // namespace

Instant to_instant(WallTime t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    std::int64_t s = ns / 1'000'000'000;
    std::int64_t n = ns % 1'000'000'000;
    // Before 1970 the remainder can be negative; one second is borrowed to keep n within 0 to
    // 999999999. -1 ns becomes second -1 with 999999999.
    if (n < 0) {
        n += 1'000'000'000;
        --s;
    }
    return {s, n};
}

Instant cutoff_of(WallTime now) {
    Instant c = to_instant(now);
    // The window is the last 24 hours exactly, with the nanoseconds of now kept.
    c.seconds -= 86'400;
    return c;
}

std::optional<Instant> parse_rfc3339(std::string_view s) {
    unsigned year, month, day, hour, minute, second;
    // Twenty characters are the least possible: 19 for date and time and one for the zone. The
    // size is tested before the separators are indexed.
    if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
        s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 60) {
        return std::nullopt;
    }
    std::size_t i = 19;
    std::int64_t nanos = 0;
    if (s[i] == '.') {
        ++i;
        const std::size_t first = i;
        // Nine digits count: .5 gives 500000000, and from the tenth on scale is 0, so further
        // digits are accepted without effect.
        std::int64_t scale = 100'000'000;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            nanos += (s[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == first) return std::nullopt;
    }
    if (i >= s.size()) return std::nullopt;
    std::int64_t offset = 0;
    if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
    } else if (s[i] == '+' || s[i] == '-') {
        unsigned oh, om;
        if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) ||
            oh > 23 || om > 59) {
            return std::nullopt;
        }
        offset = (s[i] == '-' ? -1 : 1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    if (second == 60) {  // a leap second sorts after :59 and before the next minute
        // nanos may then reach 1999999999, the one case where it exceeds a second.
        second = 59;
        nanos += 1'000'000'000;
    }
    // The offset is taken away to reach UTC: 12:00 at +02:00 has offset 7200 and becomes 10:00.
    const std::int64_t secs =
        days_from_civil(year, month, day) * 86'400 + hour * 3600 + minute * 60 + second - offset;
    return Instant{secs, nanos};
}

std::optional<LogLine> read_log_line(std::string_view raw) {
    const std::string_view line = core::trim_white_space(raw);
    if (line.empty()) return std::nullopt;
    LineFields f;
    if (!read_fields(line, f)) return std::nullopt;
    if (!f.timestamp.is_string) return std::nullopt;
    const auto time = parse_rfc3339(f.timestamp.view);
    if (!time) return std::nullopt;
    // A message that is null or a string rules the line out; the line's own members stand in only
    // when there is no message at all.
    if (f.has_message && !f.message_is_object) return std::nullopt;
    const MessageFields& m = f.has_message ? f.message : f.top;
    if (!m.has_usage) return std::nullopt;

    LogLine out;
    out.time = *time;
    out.input = m.usage.input;
    out.output = m.usage.output;
    out.cache_write = m.usage.cache_write;
    out.cache_read = m.usage.cache_read;
    const std::string_view id = m.id.is_string ? m.id.view : std::string_view();
    const std::string_view request = f.request_id.is_string ? f.request_id.view : std::string_view();
    // Either part alone makes a key, such as "m1:" without a request. With neither, the key stays
    // empty and the scan counts the line without looking for duplicates.
    if (!id.empty() || !request.empty()) {
        out.key.reserve(id.size() + 1 + request.size());
        out.key.append(id).append(":").append(request);
    }
    // A model that is absent or no string is priced under this name.
    const ModelPrice price = model_price(m.model.is_string ? m.model.view : std::string_view("sonnet"));
    out.cost = static_cast<double>(out.input) * price.input + static_cast<double>(out.output) * price.output;
    out.cost += static_cast<double>(out.cache_write) * price.cache_write;
    out.cost += static_cast<double>(out.cache_read) * price.cache_read;
    return out;
}

}  // namespace parlowen::usage::detail
