/*
 * Exercises the steps that turn a pattern image into a class grid of thin crack lines: classifying
 * pixels, filling small gaps, thinning, and marking vertices. Raster builds a grid from rows of
 * text, runs the steps on it in place and turns it back into text for comparison. Its cells carry
 * a one-texel frame that has to stay zero, which several tests check after the steps have run.
 * Fixed pictures cover each step, and random grids run all three in the order fill, thin, mark.
 */
#include "patternRaster.h"

#include <gtest/gtest.h>

#include <array>

#include <random>
#include <string>
#include <vector>

namespace {

// A class grid from rows of text, the first string being image row 0: '.' background,
// '#' crack, 'R' vertex marker.
struct Raster {
    // Must stay declared ahead of cells: members are initialised in declaration order, and the
    // size of cells is computed from these two.
    int width, height;
    std::vector<int32_t> cells;
    explicit Raster(const std::vector<std::string>& rows)
        : width(static_cast<int>(rows[0].size())), height(static_cast<int>(rows.size())),
          cells(static_cast<size_t>((width + 2) * (height + 2)), 0) {
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) {
                const char ch = rows[static_cast<size_t>(r)][static_cast<size_t>(c)];
                cell(r, c) = ch == '#' ? 1 : ch == 'R' ? 3 : 0;
            }
    }
    // Skips the frame, so row and column -1 up to height and width are also valid and address it.
    // In a grid 5 wide, cell(0, 0) is element 1 * 7 + 0 + 1 = 8.
    int32_t& cell(int r, int c) { return cells[static_cast<size_t>((r + 1) * (width + 2) + c + 1)]; }
    std::vector<std::string> text() {
        std::vector<std::string> rows;
        for (int r = 0; r < height; ++r) {
            std::string row;
            // Looks at the low two bits only, so extra bits in a cell do not show in the text; a
            // test that cares about them has to read cell directly.
            for (int c = 0; c < width; ++c) row += ".#vR"[cell(r, c) & 3];
            rows.push_back(row);
        }
        return rows;
    }
    int count(int cls) {
        int n = 0;
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) n += (cell(r, c) & 3) == cls;
        return n;
    }
    void thin() { thinPattern(cells.data(), width, height); }
    void fill() { fillPatternGaps(cells.data(), width, height); }
    void mark() { markVertexTexels(cells.data(), width, height); }
    bool frameIsClear() {
        for (int r = -1; r <= height; ++r)
            for (int c = -1; c <= width; ++c)
                if ((r < 0 || r == height || c < 0 || c == width) &&
                    cells[static_cast<size_t>((r + 1) * (width + 2) + c + 1)])
                    return false;
        return true;
    }
};

// Puts the channels where classifyPatternPixel expects them: blue from bit 8, green from 16, red
// from 24. The shifts are done unsigned because a red of 128 or more reaches the sign bit.
int packed(int red, int green, int blue) {
    return static_cast<int>(uint32_t(blue) << 8 | uint32_t(green) << 16 | uint32_t(red) << 24);
}

} // namespace

TEST(PatternRaster, PixelClasses) {
    struct Case {
        int r, g, b, cls;
    };
    // The rows sit on both sides of the limits. At red 128 and green 8, blue 8 gives class 3 and
    // blue 9 gives 0; at red 0 and green 8, blue 7 gives class 1 and blue 8 gives 0.
    const Case cases[] = {{0, 0, 0, 1},   {255, 0, 0, 3}, {128, 8, 8, 3}, {128, 8, 9, 0},
                          {127, 0, 0, 1}, {0, 8, 7, 1},   {0, 8, 8, 0},   {255, 255, 255, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(classifyPatternPixel(packed(c.r, c.g, c.b)), c.cls) << c.r << " " << c.g << " " << c.b;
}

TEST(PatternRaster, RuleTablesHaveTheirCounts) {
    for (int gapCase = 0; gapCase < 3; ++gapCase) {
        int fills = 0;
        // Runs through all 512 nine-bit patterns and totals the decisions, so one changed entry
        // alters the count, though two opposite changes would cancel out.
        for (int bits = 0; bits < 512; ++bits) fills += gapFillDecision(gapCase, bits);
        EXPECT_EQ(fills, (std::array<int, 3>{315, 315, 173})[static_cast<size_t>(gapCase)]) << gapCase;
    }
    int perClass[6] = {};
    for (int code = 0; code < 256; ++code) ++perClass[neighbourhoodClass(code)];
    // The six counts add up to 256, one for each code. The function must return 0 to 5, since its
    // result indexes perClass.
    EXPECT_EQ(std::vector<int>(perClass, perClass + 6), (std::vector<int>{92, 48, 17, 8, 33, 58}));
}

// A crack survives thinning here only when markers hold both of its ends. With one marker the line
// is eaten back until the marker alone is left, and blocks without markers vanish entirely.
TEST(PatternRaster, SpecksAndFreeEndsGo) {
    struct Case {
        const char* what;
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {"single texel", {".....", "..#..", "....."}, {".....", ".....", "....."}},
        {"2 x 2 block", {"......", ".##...", ".##...", "......"}, {"......", "......", "......", "......"}},
        {"3 x 3 block", {".....", ".###.", ".###.", ".###.", "....."}, {".....", ".....", ".....", ".....", "....."}},
        {"line between markers stays", {".......", ".R###R.", "......."}, {".......", ".R###R.", "......."}},
        {"free end eaten back to the marker", {".......", ".R####.", "......."}, {".......", ".R.....", "......."}},
    };
    for (const auto& c : cases) {
        Raster raster(c.in);
        raster.thin();
        EXPECT_EQ(raster.text(), c.out) << c.what;
        EXPECT_TRUE(raster.frameIsClear()) << c.what;
    }
}

TEST(PatternRaster, ThickLineBecomesOneTexelWide) {
    Raster raster({"...........", ".#########.", ".R#######R.", ".#########.", "..........."});
    raster.thin();
    const auto rows = raster.text();
    // Columns 1 and 9 hold the markers, so the check covers the columns between them. One set
    // texel in each means that the three rows shrank to a single line without breaking it.
    for (int c = 2; c <= 8; ++c) {
        int set = 0;
        for (int r = 0; r < raster.height; ++r) set += rows[static_cast<size_t>(r)][static_cast<size_t>(c)] != '.';
        EXPECT_EQ(set, 1) << "column " << c;
    }
    EXPECT_EQ(raster.count(3), 2);
}

TEST(PatternRaster, SmallHolesAreFilledLargeOnesKept) {
    struct Case {
        const char* what;
        std::vector<std::string> in;
        int holes; // background texels inside the block after filling
    };
    const Case cases[] = {
        {"one texel", {"#######", "#######", "###.###", "#######", "#######"}, 0},
        {"two side by side", {"#######", "#######", "##..###", "#######", "#######"}, 0},
        {"two stacked", {"#######", "###.###", "###.###", "#######", "#######"}, 0},
        {"2 x 2", {"#######", "##..###", "##..###", "#######", "#######"}, 0},
    };
    for (const auto& c : cases) {
        // Adds a blank ring around the 5 x 7 block, which moves it to rows 1 to 5 and columns 1 to
        // 7; the count below covers exactly that area and leaves the ring out.
        std::vector<std::string> framed = {"........."};
        for (const auto& row : c.in) framed.push_back("." + row + ".");
        framed.push_back(".........");
        Raster raster(framed);
        raster.fill();
        int background = 0;
        for (int r = 1; r <= 5; ++r)
            for (int col = 1; col <= 7; ++col) background += (raster.cell(r, col) & 3) == 0;
        EXPECT_EQ(background, c.holes) << c.what;
    }
    Raster big({".........", ".#######.", ".#######.", ".##...##.", ".##...##.", ".##...##.", ".#######.", ".#######.",
                "........."});
    big.fill();
    EXPECT_EQ(big.count(0), 9 * 9 - 7 * 7 + 9); // the blank ring around the block and the 3 x 3 hole stay
    EXPECT_EQ(big.cell(4, 4), 0);
}

TEST(PatternRaster, TJunctionGetsAVertexTexel) {
    Raster raster({".........", ".R#####R.", "....#....", "....#....", "....R....", "........."});
    raster.thin();
    raster.mark();
    // The stem meets the bar at row 1, column 4. The three markers drawn in the picture and this
    // new one make the 4 counted next.
    EXPECT_EQ(raster.cell(1, 4), 3);
    EXPECT_EQ(raster.count(3), 4);
}

TEST(PatternRaster, SeededRandomGridsKeepTheFrameAndTheirClasses) {
    std::mt19937 rng(23);
    for (int round = 0; round < 200; ++round) {
        const int w = 1 + static_cast<int>(rng() % 24), h = 1 + static_cast<int>(rng() % 24);
        std::vector<std::string> rows(static_cast<size_t>(h), std::string(static_cast<size_t>(w), '.'));
        for (auto& row : rows)
            for (char& ch : row) ch = "..##R"[rng() % 5];
        // Of the five characters, two are background, two crack and one marker, so about a fifth
        // of the texels are markers. Sizes start at 1, which covers grids where every texel
        // touches the frame.
        Raster raster(rows);
        raster.fill();
        raster.thin();
        raster.mark();
        EXPECT_TRUE(raster.frameIsClear());
        EXPECT_EQ(raster.count(2), 0);
        // A shift of two drops the class bits, so anything left over would be a working flag that
        // a step failed to clear.
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) EXPECT_EQ(raster.cell(r, c) >> 2, 0);
    }
}
