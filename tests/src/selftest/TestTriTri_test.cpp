// The triangle-pair self-test run in-process: the reader's edge cases and the comparison with
// the kit's overlap test, counted through the assertion handler. Each TEST runs in a process
// and a working folder of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "collision/TestTriTri.h"
#include "assertCollector.h"
#include "selfTestData.h"
#include "workFolder.h"
#include "selftest/zelSelfTest.h"

namespace {

// Runs slot 0 on a fresh object; the assertions it raised.
std::vector<ReportedAssert> runReader() {
    // The collector has to exist before the object is created and outlive its destruction, so that
    // assertions raised in either step are collected too.
    AssertCollector collector;
    auto* test = static_cast<TestTriTri*>(_TestTriTriCreate());
    EXPECT_NE(test, nullptr);
    if (test) test->ReadTriangles();
    _TestTriTriDestroy(test);
    return collector.reports();
}

// Constructed pairs with every expected result flipped: each record read raises one assertion.
std::string flippedLines(int count) {
    const std::vector<TriPair> pairs = makeTriTriPairs(1, 0);
    std::string text;
    for (int i = 0; i < count; ++i) {
        TriPair p = pairs[size_t(i) % pairs.size()];
        p.expected = 1 - p.expected;
        text += triTriLine(p);
    }
    return text;
}

} // namespace

TEST(TestTriTri, GeneratedFileAgreesWithTheKitOnEveryRecord) {
    WorkFolder folder;
    const std::vector<TriPair> pairs = makeTriTriPairs(24, 3000);
    int overlapping = 0;
    for (const TriPair& p : pairs) overlapping += p.expected;
    // The constructed pairs alone give 48 overlapping and 120 others, so the random ones must add
    // at least 53 overlapping to pass.
    ASSERT_GT(overlapping, 100); // both answers are well represented
    ASSERT_GT(int(pairs.size()) - overlapping, 100);
    ASSERT_TRUE(writeTriTriFile("tritri.dat", pairs));
    const auto reports = runReader();
    EXPECT_TRUE(reports.empty()) << reports.size()
                                 << " mismatches, first: " << (reports.empty() ? "" : reports[0].message);
}

TEST(TestTriTri, OneFlippedResultIsOneAssertionNamingItsRecord) {
    WorkFolder folder;
    std::vector<TriPair> pairs = makeTriTriPairs(3, 200);
    // Index 57 lies among the 168 constructed pairs that come first. Records are numbered from 1,
    // so the message says 58.
    pairs[57].expected = 1 - pairs[57].expected;
    ASSERT_TRUE(writeTriTriFile("tritri.dat", pairs));
    const auto reports = runReader();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].file, "TestTriTri.cpp");
    EXPECT_EQ(reports[0].expression, " overlap == expectedOverlap");
    EXPECT_NE(reports[0].message.find("record 58:"), std::string::npos) << reports[0].message;
}

struct ReaderCase {
    const char* name;
    std::string text;
    size_t assertions; // records read (all flipped) plus malformed lines
};

TEST(TestTriTri, ReaderTakesWholeLinesAndAtMostTenThousandRecords) {
    const std::string one = flippedLines(1);
    // This line keeps its correct result, so reading it raises nothing and a case built on it
    // counts malformed lines alone.
    const std::string good = makeTriTriPairs(1, 0).empty() ? "" : triTriLine(makeTriTriPairs(1, 0)[0]);
    std::string longLine = good;
    longLine.insert(longLine.size() - 1, std::string(300, ' ') + "trailing"); // 470 characters
    std::string crlf = good;
    crlf.insert(crlf.size() - 1, "\r");
    // A line is eighteen fields of 9 characters, then the result: cutting at 162 leaves all the
    // fields but no result, and characters 30 and 31 fall inside the fourth field, which starts at
    // 27.
    const ReaderCase cases[] = {
        {"empty file", "", 0},
        {"10,001 lines", flippedLines(10001), 10000},
        {"last line without a line end", flippedLines(3).substr(0, flippedLines(3).size() - 1), 3},
        {"short line between records", good + "0000 3f80\n" + good, 1},
        {"short line after a long one", longLine + "3f800000 1\n", 1},
        {"field that is not hexadecimal", one.substr(0, 30) + "zz" + one.substr(32), 1},
        {"no result int", one.substr(0, 162) + "\n", 1},
        {"line longer than 255 characters is one record", longLine, 0},
        {"carriage return before the line end", crlf, 0},
    };
    for (const ReaderCase& c : cases) {
        WorkFolder folder;
        ASSERT_TRUE(writeTextFile("tritri.dat", c.text));
        EXPECT_EQ(runReader().size(), c.assertions) << c.name;
    }
}

TEST(TestTriTri, MalformedLineIsNamedAndSkipped) {
    WorkFolder folder;
    const std::string good = triTriLine(makeTriTriPairs(1, 0)[0]);
    ASSERT_TRUE(writeTextFile("tritri.dat", good + "garbage\n" + flippedLines(1)));
    const auto reports = runReader();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].message.find("line 2 "), std::string::npos) << reports[0].message;
    EXPECT_NE(reports[1].message.find("record 2:"), std::string::npos) << reports[1].message;
}

TEST(TestTriTri, MissingFileReadsNothing) {
    WorkFolder folder;
    EXPECT_TRUE(runReader().empty());
}

TEST(TestTriTri, ParsedFieldsKeepEveryBitPattern) {
    TriPair p;
    const uint32_t patterns[] = {0x00000000u, 0x80000000u, 0x7f800000u, 0x7fc00001u, 0x00000001u, 0x3f800000u};
    // The six patterns are both zeros, infinity, a NaN, the smallest denormal and 1, each used
    // three times. Bytes are copied and compared because a NaN never equals itself and the two
    // zeros compare equal.
    for (int i = 0; i < 18; ++i) std::memcpy(&p.v[i / 3][i % 3], &patterns[i % 6], sizeof(float));
    p.expected = -7;
    std::string line = triTriLine(p);
    line.pop_back();
    TriTriRecord r;
    ASSERT_TRUE(parseTriTriLine(line.c_str(), line.size(), r));
    EXPECT_EQ(std::memcmp(r.vertex, p.v, sizeof(p.v)), 0);
    EXPECT_EQ(r.expected, -7);
    // Upper-case digits are hexadecimal too; one field short is not a record.
    std::string upper = line;
    upper[0] = 'A';
    EXPECT_TRUE(parseTriTriLine(upper.c_str(), upper.size(), r));
    // 161 is 17 * 9 + 8, so the text ends with the digits of the eighteenth field. The parser must
    // go by the length it is given, as the buffer itself holds the rest of the record.
    EXPECT_FALSE(parseTriTriLine(line.c_str(), 161, r));
}
