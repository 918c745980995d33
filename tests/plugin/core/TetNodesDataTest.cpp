/*
 * Pins down the layout of a block of doubles that holds tetrahedra: 12 corner coordinates per
 * tetrahedron come first for the whole block, then one 16-byte state record per tetrahedron. The
 * tests compare the index and offset helpers with positions worked out by hand. They also write
 * records through the accessors and read raw words back with wordAt, so a reader and a writer that
 * agree on a wrong place are still caught. The last part damages one value at a time in a sound
 * block and expects the check to refuse it.
 */
#include "TetNodesData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

uint32_t wordAt(const std::vector<double>& data, size_t byte) {
    uint32_t w;
    // Copying the bytes avoids reading a double through a uint32_t pointer, which the aliasing
    // rules forbid.
    std::memcpy(&w, reinterpret_cast<const unsigned char*>(data.data()) + byte, sizeof w);
    return w;
}

std::vector<double> patterned(int tetCount) {
    std::vector<double> data(static_cast<size_t>(kTetNodesDoublesPerTet) * tetCount);
    // Distinct, nonzero values make a stray write visible; in a zeroed array a wrongly cleared
    // word would go unnoticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = 1000.0 + static_cast<double>(i);
    return data;
}

} // namespace

TEST(TetNodesData, OneTetrahedronIsFourteenDoubles) {
    std::vector<double> data(14, 0.0);
    EXPECT_EQ(tetCountOfNodesData(data.size()), 1);
    // The count rounds down: 27 doubles are one short of two tetrahedra.
    EXPECT_EQ(tetCountOfNodesData(27), 1);
    writeTetState(data.data(), 1, 0, TetStateRecord{0x13, -5, 2.5f, 0});
    for (int i = 0; i < 12; ++i) EXPECT_EQ(data[i], 0.0);
    const TetStateRecord r = readTetState(data.data(), 1, 0);
    EXPECT_EQ(r.faceFlags, 0x13u);
    EXPECT_EQ(r.islandId, -5);
    EXPECT_EQ(r.value, 2.5f);
    EXPECT_EQ(r.reserved, 0u);
    EXPECT_EQ(wordAt(data, 96), 0x13u); // doubles 12 and 13 hold the record
}

// The accessors cover an array exactly: every corner coordinate and every record byte has one
// place, corners first in tetrahedron, corner, axis order, then the records in tetrahedron order.
TEST(TetNodesData, AccessorsTileTheArrayInTheDocumentedOrder) {
    for (size_t tets : {size_t(1), size_t(2), size_t(7)}) {
        SCOPED_TRACE(tets);
        const size_t bytes = tetNodesDoubleCount(tets) * sizeof(double);
        // Counts how often each byte is claimed: a gap leaves 0 and an overlap gives 2.
        std::vector<int> uses(bytes, 0);
        size_t expectedIndex = 0;
        for (size_t n = 0; n < tets; ++n)
            for (size_t c = 0; c < 4; ++c)
                for (size_t a = 0; a < 3; ++a) {
                    const size_t i = tetCornerIndex(n, c, a);
                    EXPECT_EQ(i, expectedIndex++);
                    ASSERT_LT(i, tetCornerDoubleCount(tets));
                    for (size_t b = 0; b < sizeof(double); ++b) ++uses[i * sizeof(double) + b];
                }
        // The axis defaults to x here, so index 12 must follow index 11. This is arithmetic only,
        // so it holds even when the array has a single tetrahedron.
        EXPECT_EQ(tetCornerIndex(1, 0), tetCornerIndex(0, 3, 2) + 1);
        // Records start where the corners end: for 2 tetrahedra at byte 24 * 8 = 192, with the
        // second record at 208.
        size_t expectedOffset = tetCornerDoubleCount(tets) * sizeof(double);
        for (size_t n = 0; n < tets; ++n) {
            const size_t at = tetStateByteOffset(tets, n);
            EXPECT_EQ(at, expectedOffset);
            expectedOffset += sizeof(TetStateRecord);
            ASSERT_LE(at + sizeof(TetStateRecord), bytes);
            for (size_t b = 0; b < sizeof(TetStateRecord); ++b) ++uses[at + b];
        }
        for (size_t b = 0; b < bytes; ++b) ASSERT_EQ(uses[b], 1) << "byte " << b;

        // readTetState and writeTetState use the same places.
        std::vector<double> data(tetNodesDoubleCount(tets), 0.0);
        const int t = static_cast<int>(tets);
        // The last record is the telling one, since its place depends on both the tetrahedron
        // count and the index.
        writeTetState(data.data(), t, t - 1, TetStateRecord{3, 9, 1.5f, 0});
        EXPECT_EQ(wordAt(data, tetStateByteOffset(tets, tets - 1)), 3u);
    }
}

TEST(TetNodesData, FillAnimFlagsWritesThreeWordsPerRecordOnly) {
    const int T = 3;
    std::vector<double> data = patterned(T);
    const std::vector<double> before = data;
    const uint32_t flags[T] = {1, 0x1f, 0};
    const int32_t islands[T] = {7, -1, 0};
    const float values[T] = {0.5f, 1e-3f, 3.0f};
    fillAnimFlags(data.data(), T, flags, islands, values);
    for (int i = 0; i < 12 * T; ++i) EXPECT_EQ(data[i], before[i]) << i;
    for (int n = 0; n < T; ++n) {
        // 96 bytes of corners per tetrahedron, then 16 per record: with T = 3, record 1 starts at
        // 288 + 16 = 304.
        const size_t at = 96 * T + 16 * n;
        EXPECT_EQ(wordAt(data, at), flags[n]);
        EXPECT_EQ(static_cast<int32_t>(wordAt(data, at + 4)), islands[n]);
        float v;
        const uint32_t bits = wordAt(data, at + 8);
        std::memcpy(&v, &bits, sizeof v);
        EXPECT_EQ(v, values[n]);
        EXPECT_EQ(wordAt(data, at + 12), wordAt(before, at + 12)) << "reserved word of record " << n;
    }
}

TEST(TetNodesData, FillAnimFlagsIgnoresMissingInput) {
    const uint32_t flags[1] = {1};
    const int32_t islands[1] = {2};
    const float values[1] = {3};
    std::vector<double> data = patterned(1);
    const std::vector<double> before = data;
    // Each call lacks one thing: the array, a positive count or one of the three inputs. A single
    // missing input must stop the whole fill, so the other two may not be written either.
    fillAnimFlags(nullptr, 1, flags, islands, values);
    fillAnimFlags(data.data(), 0, flags, islands, values);
    fillAnimFlags(data.data(), -1, flags, islands, values);
    fillAnimFlags(data.data(), 1, nullptr, islands, values);
    fillAnimFlags(data.data(), 1, flags, nullptr, values);
    fillAnimFlags(data.data(), 1, flags, islands, nullptr);
    EXPECT_EQ(data, before);
}

namespace {

// Two tetrahedra with sound corners and records; each case damages one thing.
std::vector<double> soundPair() {
    std::vector<double> data(2 * kTetNodesDoublesPerTet);
    // Coordinates run from -3.0 to 8.5, all finite and well within float range.
    for (int i = 0; i < 24; ++i) data[size_t(i)] = -3.0 + 0.5 * i;
    // 0x1f sets bits 0 to 4, the largest flag value that still counts as sound.
    writeTetState(data.data(), 2, 0, TetStateRecord{0x1f, 7, 0.5f, 0});
    writeTetState(data.data(), 2, 1, TetStateRecord{0, 0, 0.0f, 0});
    return data;
}

struct DamageCase {
    const char* what;
    void (*damage)(std::vector<double>&);
};
// The lambdas capture nothing, so they convert to plain function pointers. Indices 0 and 23 are
// the first and last corner coordinates, and -8.9e57 is a finite double whose size exceeds the
// float maximum of about 3.4e38.
const DamageCase kDamages[] = {
    {"NaN corner", [](std::vector<double>& d) { d[3] = std::nan(""); }},
    {"infinite corner", [](std::vector<double>& d) { d[23] = -INFINITY; }},
    {"corner past single precision", [](std::vector<double>& d) { d[0] = -8.9e57; }},
    {"face flag past bit 4",
     [](std::vector<double>& d) {
         writeTetState(d.data(), 2, 1, TetStateRecord{0x20, 0, 0.0f, 0});
     }},
    {"reserved word set",
     [](std::vector<double>& d) {
         writeTetState(d.data(), 2, 0, TetStateRecord{0, 0, 0.0f, 1});
     }},
    {"negative strain",
     [](std::vector<double>& d) {
         writeTetState(d.data(), 2, 0, TetStateRecord{0, 0, -1.0f, 0});
     }},
    {"NaN strain",
     [](std::vector<double>& d) {
         writeTetState(d.data(), 2, 1, TetStateRecord{0, 0, std::nanf(""), 0});
     }},
};

} // namespace

TEST(TetNodesData, SoundDataIsToldFromDamagedData) {
    const std::vector<double> sound = soundPair();
    EXPECT_TRUE(isSoundTetNodesData(sound.data(), sound.size()));
    EXPECT_TRUE(isSoundTetNodesData(nullptr, 0));
    EXPECT_FALSE(isSoundTetNodesData(sound.data(), sound.size() - 1)) << "not whole tetrahedra";
    for (const DamageCase& c : kDamages) {
        // A fresh copy per case keeps one damage from hiding whether the next is noticed.
        std::vector<double> damaged = sound;
        c.damage(damaged);
        EXPECT_FALSE(isSoundTetNodesData(damaged.data(), damaged.size())) << c.what;
    }
    // Any alignment: the same bytes four bytes off.
    std::vector<unsigned char> shifted(sound.size() * 8 + 4);
    // The block then starts at an address that need not suit a double, so the check may not rely
    // on alignment. The size passed on stays a count of doubles, not bytes.
    std::memcpy(shifted.data() + 4, sound.data(), sound.size() * 8);
    EXPECT_TRUE(isSoundTetNodesData(shifted.data() + 4, sound.size()));
}
