/*
 * Cleans and thins a grid of texel classes in place until crack strokes are lines that can be
 * walked. Two lookup tables, built on first use, drive this: one says whether a small hole closes
 * within its window, the other sorts the 256 patterns of eight neighbours into classes. Thinning
 * alternates between removing texels of chosen classes and trimming loose ends, and marking then
 * turns junction texels into vertices. The frame cells must be 0, which lets the passes read the
 * eight neighbours of an image cell without bounds tests.
 */
#include "patternRaster.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include <array>
#include <bit>
#include <cstddef>
#include <utility>

namespace {

constexpr int kRowOffset[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
constexpr int kColOffset[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
// Neighbour numbers in the order met when going once round the cell, so consecutive entries touch
// and the last touches the first.
constexpr int kRing[8] = {0, 1, 2, 4, 7, 6, 5, 3};

using Offset = std::pair<int, int>; // (row, column)

// The nine index cells of each gap-fill window, bit 0 first, and the neighbours its condition
// names besides left (0,-1) and lower (-1,0).
constexpr Offset kWindow[3][9] = {
    {{3, 0}, {2, -1}, {2, 0}, {2, 1}, {1, -2}, {1, -1}, {1, 0}, {1, 1}, {1, 2}},
    {{2, 1}, {1, 1}, {1, 2}, {0, 1}, {0, 2}, {0, 3}, {-1, 1}, {-1, 2}, {-2, 1}},
    {{2, 0}, {2, 1}, {1, -1}, {1, 0}, {1, 1}, {1, 2}, {0, 1}, {0, 2}, {-1, 1}},
};
constexpr Offset kNamed[3] = {{0, 1}, {1, 0}, {0, 0}}; // right in A, up in B, none in C

// The hole closes when a 4-connected spread from C through zero window cells never reaches a
// cell with a row or column neighbour outside the window.
bool decide(int gapCase, int bits) {
    // In case 0, bits = 64 sets only the cell above C: C is shut in on four sides and the result
    // is true. With bits = 0 the spread can run through (1,0) and (1,-1) to (1,-2), whose left
    // neighbour is outside the window, so the result is false.
    Offset cells[13]; // C, left, lower, the named neighbour and nine index cells
    bool zero[13];
    int n = 0;
    cells[n] = {0, 0}, zero[n++] = true;
    // Left, lower and the named neighbour are known to be set when a case applies, so they act as
    // walls.
    cells[n] = {0, -1}, zero[n++] = false;
    cells[n] = {-1, 0}, zero[n++] = false;
    if (gapCase != 2) cells[n] = kNamed[gapCase], zero[n++] = false;
    for (int k = 0; k < 9; ++k) cells[n] = kWindow[gapCase][k], zero[n++] = !((bits >> k) & 1);
    const auto indexOf = [&](Offset o) {
        for (int i = 0; i < n; ++i)
            if (cells[i] == o) return i;
        return -1;
    };
    bool visited[13] = {};
    int stack[13], top = 0;
    stack[top++] = 0;
    visited[0] = true;
    constexpr Offset kSteps[4] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    while (top) {
        const Offset at = cells[stack[--top]];
        for (const Offset& s : kSteps) {
            const int i = indexOf({at.first + s.first, at.second + s.second});
            if (i < 0) return false; // the hole leaks out of the window
            if (zero[i] && !visited[i]) {
                visited[i] = true;
                stack[top++] = i;
            }
        }
    }
    return true;
}

const std::array<std::array<bool, 512>, 3>& gapTables() {
    static const auto tables = [] {
        std::array<std::array<bool, 512>, 3> t{};
        for (int c = 0; c < 3; ++c)
            for (int b = 0; b < 512; ++b) t[c][b] = decide(c, b);
        return t;
    }();
    return tables;
}

const std::array<int8_t, 256>& classTable() {
    static const auto table = [] {
        std::array<int8_t, 256> t{};
        for (int code = 0; code < 256; ++code) {
            const int n = std::popcount(static_cast<unsigned>(code));
            bool set[8];
            for (int k = 0; k < 8; ++k) set[k] = (code >> kRing[k]) & 1;
            // Counts the steps from an unset to a set neighbour round the ring, which is the
            // number of separate runs of set neighbours. It is 0 for both the empty and the full
            // ring, so those are told apart by n.
            int transitions = 0;
            for (int k = 0; k < 8; ++k) transitions += !set[k] && set[(k + 1) % 8];
            // One run of up to 4 is a loose end, and n = 0 a lone texel. Three or more runs make
            // class 5. Two runs are split below: code 24, left and right, has two wide gaps and is
            // class 0.
            int cls;
            if (n == 0 || (transitions == 1 && n <= 4))
                cls = 4;
            else if (transitions == 1 && n == 5)
                cls = 3;
            else if (n == 8 || (transitions == 1 && (n == 6 || n == 7)))
                cls = 2;
            else if (transitions == 2) {
                // Runs of unset neighbours that are one corner neighbour alone.
                int singleCorners = 0;
                // Code 10 sets neighbours 1 and 3 and leaves corner 0 alone between them. Those
                // two touch diagonally, so the line stays connected without this texel, and the
                // code becomes class 1.
                for (int k = 0; k < 8; ++k) {
                    const bool corner = kRing[k] == 0 || kRing[k] == 2 || kRing[k] == 5 || kRing[k] == 7;
                    if (!set[k] && set[(k + 7) % 8] && set[(k + 1) % 8] && corner) ++singleCorners;
                }
                cls = singleCorners == 1 ? 1 : 0;
            } else {
                cls = 5;
            }
            t[static_cast<size_t>(code)] = static_cast<int8_t>(cls);
        }
        return t;
    }();
    return table;
}

struct Grid {
    int32_t* cells;
    int width, height, stride;
    int offset[8];
    Grid(int32_t* g, int w, int h) : cells(g), width(w), height(h), stride(w + 2) {
        for (int k = 0; k < 8; ++k) offset[k] = kRowOffset[k] * stride + kColOffset[k];
    }
    // The + 1 terms skip the frame: with width 4 the stride is 6 and image cell (0,0) is index 7.
    // A row or column of -1, or of height or width, addresses the frame.
    size_t at(int r, int c) const {
        return static_cast<size_t>(r + 1) * static_cast<size_t>(stride) + static_cast<size_t>(c + 1);
    }
    int32_t& cell(int r, int c) { return cells[at(r, c)]; }
    template <typename F>
    void forImage(F f) {
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) f(r, c, cells[at(r, c)]);
    }
    void clearClasses() {
        forImage([](int, int, int32_t& v) { v &= 3; });
    }
};

} // namespace

int classifyPatternPixel(int packedPixel) {
    // Shifting is done unsigned because a red of 128 or more makes the packed int negative. With
    // red 255 the sum of green and blue may reach 31 for a marker, as 8 * 31 = 248.
    const uint32_t p = static_cast<uint32_t>(packedPixel);
    const int blue = (p >> 8) & 255, green = (p >> 16) & 255, red = (p >> 24) & 255;
    if (red >= 128) return red >= 8 * (green + blue) ? 3 : 0;
    return green + blue < 16 ? 1 : 0;
}

int neighbourhoodClass(int code) { return classTable()[static_cast<size_t>(code & 255)]; }

bool gapFillDecision(int gapCase, int windowBits) {
    return gapTables()[static_cast<size_t>(gapCase)][static_cast<size_t>(windowBits & 511)];
}

void fillPatternGaps(int32_t* cells, int width, int height) {
    Grid g(cells, width, height);
    const auto& tables = gapTables();
    // Fills happen in place, so cells filled for one hole count as set for the cells scanned after
    // it. The outermost image rows and columns are never centres, so windows reach no further than
    // the frame, apart from the two cells skipped below.
    for (int r = 1; r + 1 < height; ++r) {
        for (int c = 1; c + 1 < width; ++c) {
            if (g.cell(r, c) != 0 || g.cell(r, c - 1) == 0 || g.cell(r - 1, c) == 0) continue;
            const bool right = g.cell(r, c + 1) != 0, up = g.cell(r + 1, c) != 0;
            const int gapCase = right ? 0 : up ? 1 : 2;
            const bool secondLastRow = r == height - 2, secondLastColumn = c == width - 2;
            int bits = 0;
            for (int k = 0; k < 9; ++k) {
                const Offset o = kWindow[gapCase][k];
                // Cells past the frame count as 0.
                if ((gapCase == 0 && k == 0 && secondLastRow) || (gapCase == 1 && k == 5 && secondLastColumn)) continue;
                if (g.cell(r + o.first, c + o.second) != 0) bits |= 1 << k;
            }
            if (!tables[static_cast<size_t>(gapCase)][static_cast<size_t>(bits)]) continue;
            const auto fill = [&](int dr, int dc) {
                // Only zero cells change, so vertex markers keep their class.
                int32_t& v = g.cell(r + dr, c + dc);
                if (v == 0) v = 1;
            };
            if (gapCase == 0) {
                const bool aboveEmpty = g.cell(r + 1, c) == 0;
                fill(0, 0);
                if (aboveEmpty) {
                    fill(1, 0);
                    fill(1, -1);
                    fill(1, 1);
                    // In the second last row, (2,0) is a frame cell, which has to stay 0.
                    if (!secondLastRow) fill(2, 0);
                }
            } else if (gapCase == 1) {
                fill(0, 0);
                fill(0, 1);
                fill(1, 1);
                fill(-1, 1);
                if (!secondLastColumn) fill(0, 2);
            } else {
                fill(0, 0);
                fill(1, 0);
                fill(0, 1);
                fill(1, 1);
            }
        }
    }
}

void computeNeighbourCodes(int32_t* cells, int width, int height) {
    Grid g(cells, width, height);
    const auto& table = classTable();
    // Storing the class during the scan does not disturb later codes, which read only bit 0 of a
    // neighbour. Bits 8 and up must be clear beforehand, since the class is ORed in.
    g.forImage([&](int, int, int32_t& v) {
        if ((v & 3) == 0) return;
        int code = 0;
        for (int k = 0; k < 8; ++k) code |= ((&v)[g.offset[k]] & 1) << k;
        v |= table[static_cast<size_t>(code)] << 8;
    });
}

// Removing a spur texel changes only its neighbours' codes, so after the first full scan only
// the crack neighbours of the texels just removed can become spurs; a full scan per removed
// layer made long spurs on wide strokes cost one grid scan per texel. All texels of one round
// are decided before any of them goes, as a full scan with precomputed codes would.
bool removePatternSpurs(int32_t* cells, int width, int height) {
    Grid g(cells, width, height);
    g.clearClasses();
    const auto& table = classTable();
    auto isSpur = [&](size_t i) {
        if ((cells[i] & 3) != 1) return false;
        int code = 0;
        for (int k = 0; k < 8; ++k) code |= (cells[static_cast<std::ptrdiff_t>(i) + g.offset[k]] & 1) << k;
        return table[static_cast<size_t>(code)] == 4;
    };
    std::vector<size_t> spurs, next;
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            if (isSpur(g.at(r, c))) spurs.push_back(g.at(r, c));
    bool any = false;
    while (!spurs.empty()) {
        any = true;
        for (size_t i : spurs) cells[i] = 0;
        next.clear();
        for (size_t i : spurs)
            for (int k = 0; k < 8; ++k) {
                const size_t n = static_cast<size_t>(static_cast<std::ptrdiff_t>(i) + g.offset[k]);
                if ((cells[n] & 3) == 1) next.push_back(n);
            }
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        spurs.clear();
        for (size_t i : next)
            if (isSpur(i)) spurs.push_back(i);
    }
    return any;
}

bool thinPatternPass(int32_t* cells, int width, int height, int neighbourClass) {
    Grid g(cells, width, height);
    constexpr int32_t kRemovedNow = 4; // class 0 with a mark for the rest of the scan
    bool any = false;
    for (;;) {
        computeNeighbourCodes(cells, width, height);
        bool removed = false;
        g.forImage([&](int, int, int32_t& v) {
            if ((v & 3) != 1 || (v >> 8) != neighbourClass) return;
            // The classes were computed before this scan, so a texel next to one just removed
            // would be judged on old data and has to wait for the next round. Without this test a
            // stroke two texels wide could lose both sides at once.
            for (int k = 0; k < 8; ++k)
                if ((&v)[g.offset[k]] & kRemovedNow) return;
            v = kRemovedNow;
            removed = true;
        });
        g.clearClasses();
        if (!removed) return any;
        any = true;
        removePatternSpurs(cells, width, height);
    }
}

void thinPattern(int32_t* cells, int width, int height) {
    removePatternSpurs(cells, width, height);
    for (;;) {
        // Class 1 is tried only when no class 3 texel can be removed, and a removal there starts
        // over with class 3. The loop ends because each repeat has removed at least one texel.
        if (thinPatternPass(cells, width, height, 3)) continue;
        if (thinPatternPass(cells, width, height, 1)) continue;
        return;
    }
}

void markVertexTexels(int32_t* cells, int width, int height) {
    Grid g(cells, width, height);
    computeNeighbourCodes(cells, width, height);
    g.forImage([](int, int, int32_t& v) {
        // Three or more separate runs make a junction: left, right and up give code 8 + 16 + 64 =
        // 88, class 5. Class 2 marks texels with six or more neighbours where the stroke is still
        // thick.
        const int cls = v >> 8;
        v &= 3;
        if (v == 1 && (cls == 2 || cls == 5)) v = 3;
    });
}
