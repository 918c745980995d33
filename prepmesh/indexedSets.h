// Registration of UV and colour sets (values plus one index per face vertex), shared by the
// preparation driver and the surface clipper, which refuse bad sets with the same texts.
//
// Ownership: the table and every array in it belong to the caller's object; appended sets hold
// deep copies. Pure functions otherwise; any thread. Allocations go through clipAlloc.
#pragma once

#include "ColorSetRecord.h"
#include "UVSetRecord.h"

#include <cstddef>

// Appends a copy of the set to table (count grows by one) after the checks, in this order:
// at most `limit` sets, the index count of the first set, argument sanity, every index within
// 0 .. numUVs - 1. On failure the text goes into text, nothing is counted and -1 is returned
// (the table may have grown by one zeroed slot).
int appendUVSet(UVSetRecord*& table, int& count, int limit, int numUVs, const double* uvs, int numIndices,
                const int* indices, double uvScale, char* text, size_t textSize);
int appendColorSet(ColorSetRecord*& table, int& count, int limit, int numColors, const double* colors, int numIndices,
                   const int* indices, const double newFaceColor[4], char* text, size_t textSize);

void freeUVSets(UVSetRecord*& table, int& count);
void freeColorSets(ColorSetRecord*& table, int& count);
