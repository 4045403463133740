#include "core/json.hpp"

#include <string.h>

#include <utility>
#include <vector>

namespace parlowen::core {

bool json_nesting_exceeds(const json& value, std::size_t limit) noexcept {
    if (!value.is_structured()) return false;
    if (limit == 0) return true;
    // Each entry: a container and its level. At most `limit` levels of containers are ever
    // pushed, so a deep value is refused as soon as its first too-deep container is reached.
    std::vector<std::pair<const json*, std::size_t>> todo{{&value, 1}};
    while (!todo.empty()) {
        const auto [v, level] = todo.back();
        todo.pop_back();
        for (const json& child : *v) {
            if (!child.is_structured()) continue;
            if (level == limit) return true;
            todo.emplace_back(&child, level + 1);
        }
    }
    return false;
}

void wipe_json_strings(json& value) noexcept {
    // Iterative: a request body is outside input and may nest deeply.
    std::vector<json*> todo{&value};
    while (!todo.empty()) {
        json* v = todo.back();
        todo.pop_back();
        if (v->is_string()) {
            auto& s = v->get_ref<std::string&>();
            explicit_bzero(s.data(), s.size());
        } else if (v->is_structured()) {
            for (auto& child : *v) todo.push_back(&child);
        }
    }
}

}  // namespace parlowen::core
