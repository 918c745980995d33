// Test helper: the data files the engine self-tests read, made at test time (never checked in).
//
// "tritri.dat": triangle pairs whose answer is known by construction (piercing, separated by a
// plane with margin, coplanar) and random pairs on a 1/256 grid classified by separating axes
// in exact arithmetic, pairs within a margin of touching dropped. "game:\mats.dat": rotations
// times symmetric positive stretches, 96-byte records. Deterministic for a given seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TriPair {
    float v[6][3]; // vertices 0-2 the first triangle, 3-5 the second
    int expected;  // 1 when the pair overlaps as the kit's test counts it, else 0
};

// The constructed pairs followed by randomCount random ones.
std::vector<TriPair> makeTriTriPairs(uint32_t seed, int randomCount);

// Exact separating-axis answer for two non-coplanar triangles given on the 1/256 grid:
// +1 overlapping, 0 separated, -1 within `margin` of touching (or degenerate or nearly coplanar).
int classifyTriPair(const TriPair& pair, double margin);

// One line of the file: eighteen "%08x " fields and the expected int, with a line end.
std::string triTriLine(const TriPair& pair);

// Writes lines to path; returns false when the file cannot be written.
bool writeTextFile(const std::string& path, const std::string& text);
bool writeTriTriFile(const std::string& path, const std::vector<TriPair>& pairs);

// count records of three 32-byte rows (three doubles and 8 unused bytes each); the matrices
// are returned row-major, nine values per record.
std::vector<double> writeMatsFile(const std::string& path, int count, uint32_t seed);

// The name the tetrahedron self-test opens, in the working folder.
inline const char* kMatsFileName = "game:\\mats.dat";
