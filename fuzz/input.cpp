#include "input.hpp"

#include <cstdio>
#include <cstdlib>

namespace parlowen::fuzz {

void broken(const char* what, std::string_view detail) {
    std::fprintf(stderr, "fuzz property broken: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

}  // namespace parlowen::fuzz
