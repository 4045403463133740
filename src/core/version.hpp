// The program's version, as the build names it (the project version in CMakeLists.txt), so the
// about page, the hosts and anything else that shows it cannot drift apart.
#pragma once

#include <string_view>

namespace parlowen::core {

inline constexpr std::string_view version = PARLOWEN_VERSION;

}  // namespace parlowen::core
