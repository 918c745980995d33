/*
 * Follows reports through a replaceable global hook: dropped without one, recorded once a hook is
 * installed, and dropped again after its removal.
 */
#include <gtest/gtest.h>

#include <string>

#include "platformReport.h"

namespace {

int gReports = 0;
std::string gText;
void record(const char* file, int32_t line, const char* message) {
    ++gReports;
    gText = std::string(file) + ":" + std::to_string(line) + ":" + message;
}

} // namespace

// This test program links no engine: nothing installs a hook unless the test does.
TEST(platformReport, ReachesTheInstalledHookAndIsDroppedWithoutOne) {
    gReports = 0;
    platformReport("unit", 1, "dropped");
    EXPECT_EQ(gReports, 0);
    const PlatformReportHook old = setPlatformReportHook(record);
    EXPECT_EQ(old, nullptr);
    platformReport("unit", 7, "text\n");
    EXPECT_EQ(gReports, 1);
    EXPECT_EQ(gText, "unit:7:text\n");
    // Installing returns the previous hook, so passing the saved null both checks ours and removes
    // it.
    EXPECT_EQ(setPlatformReportHook(old), &record);
    platformReport("unit", 8, "dropped again");
    EXPECT_EQ(gReports, 1);
}
