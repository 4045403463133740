// What a host hands to the application for every call of the page, and the handle that
// answers it. Hosts own the transport; the application owns the names, the argument rules
// and the reply forms.
#pragma once

#include "core/json.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace parlowen::app {

using json = nlohmann::json;

// Answers one call of the page exactly once. Thread-safe: a task on any worker may answer;
// the host's sink marshals the answer onto its own thread. A handle dropped unanswered
// (a bug, or a task torn down at exit) rejects the call so the page's promise never hangs.
class Reply {
public:
    // ok == true: `body` is the JSON text of the value. ok == false: `body` is the error text.
    using Sink = std::function<void(bool ok, std::string body)>;

    Reply() = default;
    explicit Reply(Sink sink) : sink_(std::make_unique<Sink>(std::move(sink))) {}
    Reply(Reply&&) noexcept = default;
    Reply& operator=(Reply&& other) noexcept {
        if (this != &other) {
            abandon();
            sink_ = std::move(other.sink_);
        }
        return *this;
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() { abandon(); }

    bool pending() const noexcept { return sink_ != nullptr; }

    void ok(const json& value) { send(true, core::to_json_text(value)); }
    void ok_null() { send(true, "null"); }
    void ok_json_text(std::string text) { send(true, std::move(text)); }
    void err(std::string text) { send(false, std::move(text)); }

private:
    void send(bool ok, std::string body) {
        if (!sink_) return;
        auto sink = std::move(sink_);
        (*sink)(ok, std::move(body));
    }
    void abandon() {
        if (sink_) send(false, "the call was dropped without an answer");
    }

    std::unique_ptr<Sink> sink_;
};

// The body of a request: the page always sends a JSON value; a raw byte body exists only
// so that the argument rules for it are exact.
using RequestBody = std::variant<json, std::vector<std::uint8_t>>;

struct CommandRequest {
    std::string name;   // exactly as the page passed it
    RequestBody args;
    std::string caller; // label of the window that sent it
    Reply reply;
};

}  // namespace parlowen::app
