/*
 * Turns two compile-time macros into paths, each built on the first call and returned by
 * reference.
 */
#include "support/paths.hpp"

namespace parlowen::testing {

const std::filesystem::path& source_dir() {
    static const std::filesystem::path dir{PARLOWEN_SOURCE_DIR};
    return dir;
}

const std::filesystem::path& build_dir() {
    static const std::filesystem::path dir{PARLOWEN_BUILD_DIR};
    return dir;
}

}  // namespace parlowen::testing
