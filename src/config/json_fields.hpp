// One set of record readers for both JSON inputs of the configuration store: a parsed command
// argument (a tree, members visited in byte order of the key, as the tree keeps them) and the
// export text (a stream, members in text order, positions in every message). The rules of a
// record - keys, declaration order, defaults, required keys, duplicate keys, the positional
// form - are written once, against FieldSource; the two sources differ only in how they walk
// and in how a message is placed.
#pragma once

#include "config/json_stream.hpp"
#include "config/records.hpp"
#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::config::detail {

enum class Shape { Object, Array, Other };

// The value at the current place of a JSON input.
class FieldSource {
public:
    virtual ~FieldSource() = default;

    virtual Result<Shape> shape() = 0;
    // "invalid type: {found}, expected {expected}" for the value here.
    virtual Error wrong_type(std::string_view expected) = 0;

    virtual Result<std::string> string() = 0;
    virtual Result<std::optional<std::string>> optional_string() = 0;
    virtual Result<bool> boolean() = 0;
    virtual Result<std::uint64_t> unsigned_int(std::uint64_t max, std::string_view expected) = 0;
    virtual Result<float> f32() = 0;

    // Walks the members of the object here. `member(key)` is called with the source at the
    // member's value; it reads the value and answers true, or answers false and the source
    // passes the value over.
    using MemberFn = std::function<Result<bool>(std::string_view key)>;
    virtual Status members(const MemberFn& member) = 0;
    // A message about the key just handed to `member` (a duplicate).
    virtual Error at_key(std::string message) = 0;

    // Walks the array here, `element(i)` reading element i, for at most `limit` elements;
    // one more element fails the way this input reports an over-long array. Answers the
    // number of elements read.
    using ElementFn = std::function<Status(std::size_t index)>;
    virtual Result<std::size_t> elements(std::size_t limit, const ElementFn& element) = 0;
    // A message about the object or array that just closed (a missing field, a short array).
    virtual Error at_close(std::string message) = 0;
};

// A parsed command argument. Objects are visited in the tree's key order, which for
// nlohmann::json is ascending byte order; a tree holds each key once.
class ValueSource final : public FieldSource {
public:
    explicit ValueSource(const nlohmann::json& value) : cur_(&value) {}

    Result<Shape> shape() override;
    Error wrong_type(std::string_view expected) override;
    Result<std::string> string() override;
    Result<std::optional<std::string>> optional_string() override;
    Result<bool> boolean() override;
    Result<std::uint64_t> unsigned_int(std::uint64_t max, std::string_view expected) override;
    Result<float> f32() override;
    Status members(const MemberFn& member) override;
    Error at_key(std::string message) override { return fail(std::move(message)); }
    Result<std::size_t> elements(std::size_t limit, const ElementFn& element) override;
    Error at_close(std::string message) override { return fail(std::move(message)); }

private:
    const nlohmann::json* cur_;
};

// The export text, read once front to back.
class StreamSource final : public FieldSource {
public:
    explicit StreamSource(JsonStream& stream) : in_(stream) {}

    Result<Shape> shape() override;
    Error wrong_type(std::string_view expected) override { return in_.wrong_type(expected); }
    Result<std::string> string() override { return in_.read_string(); }
    Result<std::optional<std::string>> optional_string() override { return in_.read_optional_string(); }
    Result<bool> boolean() override { return in_.read_bool(); }
    Result<std::uint64_t> unsigned_int(std::uint64_t max, std::string_view expected) override {
        return in_.read_unsigned(max, expected);
    }
    Result<float> f32() override;
    Status members(const MemberFn& member) override;
    Error at_key(std::string message) override { return in_.error_at(in_.key_position(), message); }
    Result<std::size_t> elements(std::size_t limit, const ElementFn& element) override;
    Error at_close(std::string message) override { return in_.error_at(in_.close_position(), message); }

private:
    JsonStream& in_;
};

// The nearest f32 of a JSON number; none beyond the f32 range.
std::optional<float> to_f32(double value);

Result<Settings> read_settings(FieldSource& src);
Result<Server> read_server(FieldSource& src);
Result<std::vector<Server>> read_servers(FieldSource& src);
Result<std::vector<Forward>> read_forwards(FieldSource& src);
Result<std::vector<Folder>> read_folders(FieldSource& src);
Result<std::vector<Snippet>> read_snippets(FieldSource& src);
Result<std::vector<KeyFile>> read_key_files(FieldSource& src);

}  // namespace parlowen::config::detail
