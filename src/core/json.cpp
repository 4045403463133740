#include "core/json.hpp"

#include <string.h>

#include <vector>

namespace parlowen::core {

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
