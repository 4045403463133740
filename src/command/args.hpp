// Argument rules shared by every command: each argument has a key and a kind, is read from
// the member of that name in the request's JSON object, and a failure names the key, the
// command and what was wrong, in the bridge's fixed texts.
//
// A command's arguments are one struct of its own, which lists them in decoding order:
//
//     struct ForgetHostKeyArgs {
//         std::string host;
//         std::uint16_t port = 0;
//         void describe(auto& arg) { arg("host", host); arg("port", port); }
//     };
//
// The type of each member is the argument's kind (ArgKind below), or a PathArg, which is two
// arguments under one key. The same list decodes a request (decode_args) and names the arguments
// for the page's contract (arg_specs), so a key is written once, beside the member it fills.
//
// The texts are a fixed contract with the page, which shows them as they come: "invalid args
// `{key}` for command `{command}`: {detail}", and the details built here and by the record
// readers ("invalid type: ..., expected ...", "missing field `...`", "struct Server", "u16").
// Their wording is kept exactly, even where we would word it otherwise.
#pragma once

#include "command/command.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace parlowen::app {

enum class ArgKind { String, OptString, Bool, OptBool, U16, U32, U64, StringList, OptStringList, Record, OptRecord };

// A record argument stays raw JSON (a json member): its own reader decodes it in the body and
// reports through `invalid_args`. An optional string, bool, list of strings or record may be
// absent or null.
template <class T>
consteval ArgKind kind_of() {
    if constexpr (std::is_same_v<T, std::string>) return ArgKind::String;
    else if constexpr (std::is_same_v<T, std::optional<std::string>>) return ArgKind::OptString;
    else if constexpr (std::is_same_v<T, bool>) return ArgKind::Bool;
    else if constexpr (std::is_same_v<T, std::optional<bool>>) return ArgKind::OptBool;
    else if constexpr (std::is_same_v<T, std::uint16_t>) return ArgKind::U16;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return ArgKind::U32;
    else if constexpr (std::is_same_v<T, std::uint64_t>) return ArgKind::U64;
    else if constexpr (std::is_same_v<T, std::vector<std::string>>) return ArgKind::StringList;
    else if constexpr (std::is_same_v<T, std::optional<std::vector<std::string>>>) return ArgKind::OptStringList;
    else if constexpr (std::is_same_v<T, std::optional<json>>) return ArgKind::OptRecord;
    else {
        static_assert(std::is_same_v<T, json>, "an argument is a string, a bool, a list of strings or a "
                                               "record (json), each may be optional, or a u16, u32 or u64");
        return ArgKind::Record;
    }
}

// The kind's name in the contract the page's tests read: "string", "optional string", "bool",
// "optional bool", "u16", "u32", "u64", "string list", "optional string list", "record",
// "optional record".
std::string_view kind_name(ArgKind kind);

struct ArgSpec {
    std::string key;
    ArgKind kind;
};

// A path the page names by its text and, where the text cannot say its bytes (a name that is not
// UTF-8, shown with U+FFFD), also by those bytes in standard base64 under the same key followed
// by "Raw": "path" and "pathRaw". In the contract these are a string and an optional string; the
// raw companions come after the struct's other arguments, in the order of their paths, and are
// decoded after them. A raw form that is not strict base64 is refused ("not the base64 form of
// a path: …"), so a command never acts on any name but the one the user picked.
struct PathArg {
    std::string text;   // as the page shows it, for messages
    std::string bytes;  // the name the file system is asked for

    PathArg() = default;
    // A path whose text says its bytes exactly.
    PathArg(std::string path) : text(path), bytes(std::move(path)) {}
    PathArg(const char* path) : PathArg(std::string(path)) {}
    PathArg(std::string shown, std::string exact) : text(std::move(shown)), bytes(std::move(exact)) {}
};

// The key of a path's raw companion: "pathRaw" for "path".
std::string raw_key(std::string_view path_key);

// A command without arguments: members of the request are ignored.
struct NoArgs {
    void describe(auto&) {}
};

// Records nest a few levels (a server's forwards, a setting's key bindings); a record argument
// nested deeper than this is refused before it is copied, since the JSON library copies (and
// compares and writes) a value by recursing once per level.
inline constexpr std::size_t kMaxRecordNesting = 128;

// "invalid args `{key}` for command `{command}`: {detail}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);

// Fills an argument struct from a request body, called once per argument in decoding order;
// after the first failure it reads nothing more, and that failure is the rejection text.
class ArgReader {
public:
    ArgReader(std::string_view command, const RequestBody& body) : command_(command), body_(body) {}

    template <class T>
    void operator()(std::string_view key, T& out) {
        if (error_) return;
        const json* value = member(key, kind_of<T>());
        if (value == nullptr) return;  // an optional argument left out (or a failure, now noted)
        if (Status read = decode(*value, out); !read) error_ = invalid_args(key, command_, read.error());
    }

    // The path's text now; its raw companion in finish().
    void operator()(std::string_view key, PathArg& out) {
        (*this)(key, out.text);
        out.bytes = out.text;
        paths_.push_back({key, &out});
    }

    // Reads the raw companions of the paths, once the struct has listed every argument.
    void finish();

    // The rejection text of the first failure, if there was one.
    std::optional<std::string>& error() { return error_; }

private:
    struct PendingPath {
        std::string_view key;
        PathArg* out;
    };

    const json* member(std::string_view key, ArgKind kind);

    // One member by the kind of `out`; the failure is the detail alone.
    static Status decode(const json& v, std::string& out);
    static Status decode(const json& v, std::optional<std::string>& out);
    static Status decode(const json& v, bool& out);
    static Status decode(const json& v, std::optional<bool>& out);
    static Status decode(const json& v, std::uint16_t& out);
    static Status decode(const json& v, std::uint32_t& out);
    static Status decode(const json& v, std::uint64_t& out);
    static Status decode(const json& v, std::vector<std::string>& out);
    static Status decode(const json& v, std::optional<std::vector<std::string>>& out);
    static Status decode(const json& v, json& out);
    static Status decode(const json& v, std::optional<json>& out);

    std::string_view command_;
    const RequestBody& body_;
    std::optional<std::string> error_;
    std::vector<PendingPath> paths_;
};

// Decodes the arguments of `command` in the order their struct lists them; the first failure is
// the rejection text.
template <class A>
Result<A> decode_args(std::string_view command, const RequestBody& body) {
    A args{};
    ArgReader reader(command, body);
    args.describe(reader);
    reader.finish();
    if (auto& failed = reader.error()) return fail(std::move(*failed));
    return args;
}

// The arguments of a struct, key and kind, in decoding order.
template <class A>
std::vector<ArgSpec> arg_specs() {
    std::vector<ArgSpec> out;
    std::vector<ArgSpec> raw_companions;
    A args{};
    auto list = [&]<class T>(std::string_view key, T&) {
        if constexpr (std::is_same_v<T, PathArg>) {
            out.push_back({std::string(key), ArgKind::String});
            raw_companions.push_back({raw_key(key), ArgKind::OptString});
        } else {
            out.push_back({std::string(key), kind_of<T>()});
        }
    };
    args.describe(list);
    for (ArgSpec& raw : raw_companions) out.push_back(std::move(raw));
    return out;
}

// Decoder descriptions of a JSON value found where another kind was wanted, such as
// "invalid type: integer `5`, expected a string".
std::string describe_unexpected(const json& value);
std::string invalid_type(const json& found, std::string_view expected);
std::string invalid_value(const json& found, std::string_view expected);

}  // namespace parlowen::app
