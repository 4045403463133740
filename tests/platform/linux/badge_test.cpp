/*
 * Compares the badge picture with exact expected values, pixel by pixel. Each test draws the dot
 * afresh and reads the RGBA buffer through two helpers, one for a single alpha and one for a run
 * within a row. One test checks colour and totals, the other the smoothed edge, so a change in the
 * drawing's geometry shows up in both.
 */
#include "platform/badge.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace parlowen::platform {
namespace {

int alpha_at(const BadgePixels& px, int x, int y) { return px[static_cast<std::size_t>((y * badge_size + x) * 4 + 3)]; }

std::vector<int> row_alphas(const BadgePixels& px, int y, int x0, int x1) {
    std::vector<int> out;
    for (int x = x0; x <= x1; ++x) out.push_back(alpha_at(px, x, y));
    return out;
}

TEST(BadgeDot, PixelCountsByAlphaAndOneColourEverywhere) {
    const BadgePixels px = draw_badge_dot();
    int opaque = 0, clear = 0, partial = 0;
    for (int i = 0; i < badge_size * badge_size; ++i) {
        const std::uint8_t* p = &px[static_cast<std::size_t>(i * 4)];
        // The colour is checked in fully clear pixels too, so the colour values are not multiplied
        // by alpha.
        ASSERT_EQ(p[0], 255) << i;
        ASSERT_EQ(p[1], 165) << i;
        ASSERT_EQ(p[2], 40) << i;
        if (p[3] == 255) ++opaque;
        else if (p[3] == 0) ++clear;
        else ++partial;
    }
    // The three counts add up to 32 x 32 = 1024 pixels.
    EXPECT_EQ(opaque, 616);
    EXPECT_EQ(clear, 308);
    EXPECT_EQ(partial, 100);
}

TEST(BadgeDot, EdgeAlphasOfTheMiddleAndOuterRows) {
    const BadgePixels px = draw_badge_dot();
    std::vector<int> middle{0, 125};
    middle.insert(middle.end(), 28, 255);
    middle.insert(middle.end(), {125, 0});
    EXPECT_EQ(row_alphas(px, 15, 0, 31), middle);
    std::vector<int> column15;
    for (int y = 0; y < badge_size; ++y) column15.push_back(alpha_at(px, 15, y));
    EXPECT_EQ(column15, middle);

    for (int i = 0; i < badge_size; ++i) {
        EXPECT_EQ(alpha_at(px, i, 0), 0) << "row 0, column " << i;
        EXPECT_EQ(alpha_at(px, 0, i), 0) << "column 0, row " << i;
    }

    // The values mirror around the middle, between columns 15 and 16.
    EXPECT_EQ(row_alphas(px, 1, 12, 19), (std::vector<int>{21, 72, 107, 125, 125, 107, 72, 21}));
    for (int x : {0, 11, 20, 31}) EXPECT_EQ(alpha_at(px, x, 1), 0) << x;

    EXPECT_EQ(row_alphas(px, 2, 8, 23),
              (std::vector<int>{0, 4, 107, 196, 255, 255, 255, 255, 255, 255, 255, 255, 196, 107, 4, 0}));
}

}  // namespace
}  // namespace parlowen::platform
