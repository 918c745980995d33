/*
 * Checks what an assertion handler receives, how messages and numbers are formatted, and how
 * handlers are swapped. The reporting tests put a recording handler in place through a guard
 * object, trigger assertions, then compare the entries collected in gSeen. The installed handler
 * and gSeen outlive a test, so the guard empties the list and puts the previous handler back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/assertion.h"
#include "core/engineLog.h"

namespace {

struct Seen {
    std::string file, expression, message;
    int line;
    void* userData;
};
std::vector<Seen> gSeen;

// The initializer follows the member order of Seen, where line comes after the texts, not the
// parameter order.
void record(const char* file, int32_t line, const char* expression, const char* message, void* userData) {
    gSeen.push_back({file, expression, message, line, userData});
}

struct Installed {
    AssertHandler old = nullptr;
    void* oldData = nullptr;
    Installed() {
        gSeen.clear();
        setAssertHandler(record, &gSeen, &old, &oldData);
    }
    // Runs also when a failed ASSERT_ leaves the test early, so the recording handler does not
    // stay installed.
    ~Installed() { setAssertHandler(old, oldData, nullptr, nullptr); }
};

} // namespace

struct CutCase {
    const char* expression;
    const char* handed;
};
constexpr CutCase kCuts[] = {
    {"( a > b, \"x %d\", 3 )", " a > b"},
    {"( a > b )", " a > b "},
    {"(", ""}, // one character: nothing to cut, nothing read past the end
    {"", ""},
    {"()", ""},
};

TEST(reportAssert, CutsTheExpressionAtTheFirstCommaOrDropsTheBracket) {
    Installed h;
    for (const auto& c : kCuts) {
        gSeen.clear();
        reportAssert("file.cpp", 7, c.expression, formatAssertMessage(false, "m"));
        // ASSERT stops here on a wrong count, before gSeen[0] is read from an empty list.
        ASSERT_EQ(gSeen.size(), 1u) << c.expression;
        EXPECT_EQ(gSeen[0].expression, c.handed) << c.expression;
        EXPECT_EQ(gSeen[0].message, "m");
        EXPECT_EQ(gSeen[0].userData, &gSeen);
    }
}

TEST(reportAssert, HeldAssertionsReportNothingAndMacroFormats) {
    Installed h;
    int x = 3;
    ZEL_ASSERT(x == 3, "never %d", x);
    EXPECT_TRUE(gSeen.empty());
    ZEL_ASSERT(x == 4, "x is %d", x);
    ZEL_ASSERT(x > 5);
    ASSERT_EQ(gSeen.size(), 2u);
    // The comma cut leaves no trailing space, while the form without a message below keeps the one
    // before the bracket.
    EXPECT_EQ(gSeen[0].expression, " x == 4");
    EXPECT_EQ(gSeen[0].message, "x is 3");
    EXPECT_EQ(gSeen[0].file, "assertion_test.cpp");
    EXPECT_EQ(gSeen[1].expression, " x > 5 ");
    EXPECT_EQ(gSeen[1].message, "");
}

TEST(formatAssertMessage, CutsAt255Characters) {
    std::string longText(400, 'a');
    char* m = formatAssertMessage(false, "%s", longText.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::string(m).size(), 255u);
    // The caller owns a returned message and releases it with free.
    free(m);
    EXPECT_EQ(formatAssertMessage(true, "%s", "x"), nullptr);
}

TEST(setAssertHandler, ReturnsThePreviousPairOnlyThroughGivenPointers) {
    setAssertHandler(record, nullptr, nullptr, nullptr);
    AssertHandler old = nullptr;
    // Starts non-null, so the null expected below proves that the pointer was written.
    void* oldData = &old;
    int marker;
    setAssertHandler(record, &marker, &old, &oldData);
    EXPECT_EQ(old, record);
    EXPECT_EQ(oldData, nullptr);
    setAssertHandler(nullptr, nullptr, &old, &oldData); // null: back to the default
    EXPECT_EQ(old, record);
    EXPECT_EQ(oldData, &marker);
    setAssertHandler(record, nullptr, &old, nullptr);
    EXPECT_EQ(old, defaultAssertHandler);
    setAssertHandler(defaultAssertHandler, nullptr, nullptr, nullptr);
}

TEST(formatNumber, ReplacesExponentLetters) {
    EXPECT_STREQ(formatNumber(0.5), "0.5");
    EXPECT_STREQ(formatNumber(1e20), "1 10^+20");
    EXPECT_STREQ(formatNumber(1e-05), "1 10^-05");
    // Results stay valid until the ring wraps over them.
    const char* a = formatNumber(1.25);
    // Both results are held at once, so they need separate slots.
    const char* b = formatNumber(2.5);
    EXPECT_STREQ(a, "1.25");
    EXPECT_STREQ(b, "2.5");
    for (int i = 0; i < 1000; ++i) EXPECT_STREQ(formatNumber(-123456.789), "-123456.789");
}
