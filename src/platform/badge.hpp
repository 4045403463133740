// The attention badge: the orange dot shown over the program's window icon while panes wait for
// the user, and the waiting count published to docks and launchers.
#pragma once

#include <array>
#include <cstdint>

namespace parlowen::platform {

inline constexpr int badge_size = 32;

// badge_size x badge_size pixels, rows top to bottom, 4 bytes each: red, green, blue, alpha, not
// premultiplied. Every pixel is (255, 165, 40); only the alpha varies, forming a disc of radius
// 14 whose edge fades out over one pixel.
using BadgePixels = std::array<std::uint8_t, badge_size * badge_size * 4>;
BadgePixels draw_badge_dot();

// Publishes `count` on the session bus as the launcher entry of application://parlowen.desktop
// (com.canonical.Unity.LauncherEntry.Update, read by docks, taskbars and launchers); 0 hides the
// count. Without a reachable session bus nothing happens: the badge is a courtesy, never an error.
void set_launcher_count(std::uint32_t count);

}  // namespace parlowen::platform
