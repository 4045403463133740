// Argument rules shared by every command: each argument has a key and a kind, is read from
// the member of that name in the request's JSON object, and a failure names the key, the
// command and what was wrong, in the bridge's fixed texts.
//
// Those texts are a fixed contract with the page, which shows them as they come: "invalid args
// `{key}` for command `{command}`: {detail}", and the details built here and by the record
// readers ("invalid type: ..., expected ...", "missing field `...`", "struct Server", "u16").
// Their wording is kept exactly, even where we would word it otherwise.
#pragma once

#include "command/command.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace parlowen::app {

enum class ArgKind { String, OptString, Bool, U16, U32, U64, StringList, Record };

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
};

// One decoded argument. A record stays raw JSON: its own reader decodes it in the body and
// reports through `invalid_args`.
using ArgValue = std::variant<std::string, std::optional<std::string>, bool, std::uint64_t,
                              std::vector<std::string>, json>;

class Args {
public:
    explicit Args(std::vector<ArgValue> values) : values_(std::move(values)) {}
    Args() = default;

    std::string& str(std::size_t i) { return std::get<std::string>(values_.at(i)); }
    std::optional<std::string>& opt_str(std::size_t i) { return std::get<std::optional<std::string>>(values_.at(i)); }
    // An optional text argument that a direct call of the body may leave out altogether (the
    // command table passes every argument it names).
    std::optional<std::string> take_opt_str(std::size_t i) {
        if (i >= values_.size()) return std::nullopt;
        return std::move(opt_str(i));
    }
    bool flag(std::size_t i) const { return std::get<bool>(values_.at(i)); }
    std::uint64_t num(std::size_t i) const { return std::get<std::uint64_t>(values_.at(i)); }
    std::vector<std::string>& list(std::size_t i) { return std::get<std::vector<std::string>>(values_.at(i)); }
    json& record(std::size_t i) { return std::get<json>(values_.at(i)); }

private:
    std::vector<ArgValue> values_;
};

// Records nest a few levels (a server's forwards, a setting's key bindings); a record argument
// nested deeper than this is refused before it is copied, since the JSON library copies (and
// compares and writes) a value by recursing once per level.
inline constexpr std::size_t kMaxRecordNesting = 128;

// "invalid args `{key}` for command `{command}`: {detail}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);

// Decodes the arguments in order; the first failure is the rejection text.
Result<Args> decode_args(std::string_view command, std::span<const ArgSpec> specs, const RequestBody& body);

// Decoder descriptions of a JSON value found where another kind was wanted, such as
// "invalid type: integer `5`, expected a string".
std::string describe_unexpected(const json& value);
std::string invalid_type(const json& found, std::string_view expected);
std::string invalid_value(const json& found, std::string_view expected);

}  // namespace parlowen::app
