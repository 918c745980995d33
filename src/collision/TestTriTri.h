// Self-test object of the collision kit's triangle-triangle overlap test, made and released
// through the exported _TestTriTriCreate/_TestTriTriDestroy pair (zelSelfTest.h). Its one
// operation reads "tritri.dat" from the working folder and runs every record's triangle pair
// through the kit's single-precision test on a tree collider, reporting each record whose
// answer differs from the record's expected result as one engine assertion.
//
// Ownership: the object has no fields; the run allocates and frees everything it uses.
// Threads: one harness thread. The only virtual member is the operation (slot 0).
#pragma once

#include <cstddef>
#include <cstdint>

class TestTriTri final {
public:
    virtual void ReadTriangles(); // slot 0

    ~TestTriTri() = default; // not virtual: the table holds only the operation

    // Most records one run reads.
    static constexpr int32_t kMaxRecords = 10000;
};

// One record of "tritri.dat": six vertices of three single-precision values (vertices 0-2 the
// first triangle, 3-5 the second) and the expected result, non-zero meaning the triangles
// overlap.
struct TriTriRecord {
    float vertex[6][3];
    int32_t expected;
};

// Parses one line (without its line end): eighteen "%08x " fields at columns 27j + 9k, then a
// decimal int from column 162; text after the int is ignored. False when the line does not
// hold them all.
bool parseTriTriLine(const char* line, size_t length, TriTriRecord& out);
