/*
 * Checks the triangle-pair overlap test against expected results stored in tritri.dat. Lines are
 * read whole, decoded into six vertices and a result, and collected in two parallel arrays; the
 * file is closed before the collider runs over them. Malformed lines are reported and skipped,
 * while a missing file ends the operation without a report.
 */
#include "collision/TestTriTri.h"
#include "selftest/zelSelfTest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "aabbkit/AABBTreeCollider.h"
#include "core/assertion.h"
#include "core/engineMemory.h"

namespace {

constexpr size_t kFieldsPerRecord = 18;
constexpr size_t kFieldWidth = 9;                                // "%08x "
constexpr size_t kResultColumn = kFieldsPerRecord * kFieldWidth; // 162

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one whole line of any length into `line` (growing it), without the line end. False at
// the end of the file when nothing was read. A line longer than the 255 characters the format
// allows stays one line: it is never split into a second record.
bool readLine(FILE* file, char*& line, size_t& capacity, size_t& length, bool& outOfMemory) {
    length = 0;
    int c;
    bool any = false;
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n') break;
        // Keeps one byte free for the terminator: with capacity 256, the buffer doubles before the
        // 256th character is stored. On failure `line` still holds the old block, which the caller
        // frees.
        if (length + 1 >= capacity) {
            const size_t grown = capacity * 2;
            char* bigger = static_cast<char*>(engineRealloc(line, grown));
            if (!bigger) {
                outOfMemory = true;
                return false;
            }
            line = bigger;
            capacity = grown;
        }
        line[length++] = char(c);
    }
    if (length > 0 && line[length - 1] == '\r') --length;
    line[length] = '\0';
    // A blank line returns true with length 0, so it reaches the parser and does not pass for the
    // end of the file.
    return any;
}

} // namespace

bool parseTriTriLine(const char* line, size_t length, TriTriRecord& out) {
    // At least one character must follow column 162, which also keeps the fixed-width reads below
    // inside the line.
    if (length <= kResultColumn) return false;
    for (size_t f = 0; f < kFieldsPerRecord; ++f) {
        const char* field = line + f * kFieldWidth;
        uint32_t bits = 0;
        for (size_t d = 0; d < 8; ++d) {
            const int v = hexValue(field[d]);
            if (v < 0) return false;
            bits = (bits << 4) | uint32_t(v);
        }
        if (field[8] != ' ') return false;
        // Copies the bit pattern, so no decimal rounding occurs: "3f800000" becomes exactly 1.0f.
        // Field 7 lands in vertex[2][1]. `out` may be partly filled when a later field fails.
        std::memcpy(&out.vertex[f / 3][f % 3], &bits, sizeof(float));
    }
    // "%d": optional blanks and sign, then at least one digit, within the int's range.
    const char* at = line + kResultColumn;
    char* end = nullptr;
    const long value = std::strtol(at, &end, 10);
    // Text after the number is not examined.
    if (end == at || value < INT32_MIN || value > INT32_MAX) return false;
    out.expected = int32_t(value);
    return true;
}

void TestTriTri::ReadTriangles() {
    FILE* file = std::fopen("tritri.dat", "r");
    if (!file) return;
    aabbkit::AABBTreeCollider collider;

    // 60,000 vertices and 10,000 results, as the format allows at most 10,000 records.
    float* vertices = static_cast<float*>(engineAlloc(sizeof(float) * 3 * 6 * kMaxRecords, 4, nullptr));
    int32_t* expected = static_cast<int32_t*>(engineAlloc(sizeof(int32_t) * kMaxRecords, 4, nullptr));
    size_t capacity = 256;
    char* line = static_cast<char*>(engineAlloc(capacity, 1, nullptr));
    ZEL_ASSERT(vertices && expected && line, "out of memory reading tritri.dat");

    int32_t records = 0;
    int32_t lineNumber = 0;
    if (vertices && expected && line) {
        size_t length = 0;
        bool outOfMemory = false;
        // The record limit is tested first, so no further line is read once the arrays are full.
        while (records < kMaxRecords && readLine(file, line, capacity, length, outOfMemory)) {
            ++lineNumber;
            TriTriRecord record;
            const bool parsed = parseTriTriLine(line, length, record);
            ZEL_ASSERT(parsed, "tritri.dat line %d is not eighteen %%08x fields and an int: skipped", lineNumber);
            if (!parsed) continue;
            std::memcpy(vertices + 18 * records, record.vertex, sizeof(record.vertex));
            expected[records] = record.expected;
            ++records;
        }
        // The line that ran out of memory was not counted yet, hence the + 1. Records read before
        // it are still tested.
        ZEL_ASSERT(!outOfMemory, "out of memory reading line %d of tritri.dat", lineNumber + 1);
    }
    std::fclose(file);

    for (int32_t r = 0; r < records; ++r) {
        // Views 18 consecutive floats as six points: the first three form one triangle, the last
        // three the other.
        const float(*v)[3] = reinterpret_cast<const float(*)[3]>(vertices + 18 * r);
        const bool overlap = collider.testTrianglePair(v[0], v[1], v[2], v[3], v[4], v[5]);
        // Any nonzero result, negative ones included, means overlap.
        const bool expectedOverlap = expected[r] != 0;
        ZEL_ASSERT(overlap == expectedOverlap, "tritri.dat record %d: the triangles %s, expected result %d", r + 1,
                   overlap ? "overlap" : "do not overlap", expected[r]);
    }

    engineFree(line);
    engineFree(expected);
    engineFree(vertices);
}

void* _TestTriTriCreate() { return new (std::nothrow) TestTriTri; }

void _TestTriTriDestroy(void* test) { delete static_cast<TestTriTri*>(test); }
