// Where the sources and the build lie. Only paths.cpp is compiled with them, so every other test
// source compiles the same in any clone and the compiler cache can share it.
#pragma once

#include <filesystem>

namespace parlowen::testing {

const std::filesystem::path& source_dir();
const std::filesystem::path& build_dir();

}  // namespace parlowen::testing
