/*
 * Pins the CRC-32 register to known values: it starts at all ones, takes input in pieces, and the
 * caller applies the final inversion.
 */
#include <gtest/gtest.h>

#include "core/crc32.h"

TEST(crc32, AbcBeforeFinalInversion) {
    uint32_t crc = 0;
    crc32Init(&crc);
    EXPECT_EQ(crc, 0xFFFFFFFFu);
    crc32Update(&crc, "abc", 3);
    EXPECT_EQ(crc, 0xCADBBE3Du);
    EXPECT_EQ(~crc, 0x352441C2u);
}

TEST(crc32, RunningValueEqualsOneShot) {
    const char text[] = "The quick brown fox jumps over the lazy dog";
    uint32_t whole, parts;
    crc32Init(&whole);
    crc32Update(&whole, text, sizeof text - 1);
    crc32Init(&parts);
    crc32Update(&parts, text, 10);
    // The array's 44 bytes include the terminating NUL, so 44 - 11 leaves the 33 characters after
    // the first ten.
    crc32Update(&parts, text + 10, sizeof text - 11);
    EXPECT_EQ(whole, parts);
    EXPECT_EQ(~whole, 0x414FA339u);
}
