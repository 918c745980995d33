// Progress lines of the self-intersection test, over the face-edge pair counts of small and
// large meshes.
#include "meshVerify.h"

#include <gtest/gtest.h>

namespace {

struct ProgressCase {
    double faces, edges;
};

// Small meshes show no intermediate line; large ones at most one line per 10,000,000 pairs,
// percentages rising and never repeated (a mesh of 3e9 pairs used to show each one three times).
TEST(SelfIntersectProgress, LinesRiseWithoutRepeatsAndAtMostOnePerStep) {
    const ProgressCase cases[] = {{100, 150}, {5000, 7500}, {20000, 30000}, {50000, 60000}, {200000, 300000}};
    for (const ProgressCase& c : cases) {
        SCOPED_TRACE(c.faces);
        const double total = c.faces * c.edges;
        SelfIntersectProgress progress;
        int lines = 0, last = -1;
        double done = 0;
        for (int f = 0; f < static_cast<int>(c.faces); ++f) {
            if (f > 0) {
                const int percent = progress.next(done, total);
                if (percent >= 0) {
                    EXPECT_GT(percent, last);
                    EXPECT_LT(percent, 100);
                    last = percent;
                    ++lines;
                }
            }
            done += c.edges;
        }
        EXPECT_LE(lines, static_cast<int>(total / 10000000.0));
        EXPECT_LE(lines, 100);
        if (total >= 2 * 10000000.0) {
            EXPECT_GT(lines, 0);
        }
    }
}

} // namespace
