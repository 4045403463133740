#include "platform/badge.hpp"

#include <algorithm>
#include <cmath>

namespace parlowen::platform {

BadgePixels draw_badge_dot() {
    BadgePixels px{};
    for (int y = 0; y < badge_size; ++y) {
        for (int x = 0; x < badge_size; ++x) {
            // Single precision on purpose: the edge alphas are fixed values and double rounding
            // would move some of them by one.
            const float dx = static_cast<float>(x) - 15.5f;
            const float dy = static_cast<float>(y) - 15.5f;
            const float d = std::sqrt(dx * dx + dy * dy);
            const float coverage = std::clamp((14.0f - d) + 1.0f, 0.0f, 1.0f);
            const float alpha = std::clamp(coverage * 255.0f, 0.0f, 255.0f);
            std::uint8_t* p = &px[static_cast<std::size_t>((y * badge_size + x) * 4)];
            p[0] = 255;
            p[1] = 165;
            p[2] = 40;
            p[3] = static_cast<std::uint8_t>(alpha);  // truncation towards zero
        }
    }
    return px;
}

}  // namespace parlowen::platform
