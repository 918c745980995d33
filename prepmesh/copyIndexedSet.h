// Deep copy of one registered UV or colour set (values plus one index per face vertex), shared by
// the preparation driver and the surface clipper, which refuse bad sets with the same texts.
// Pure function; any thread. Allocations go through clipAlloc.
#pragma once

#include <cstddef>

// Copies count × perItem values and indexCount indices after checking that every index lies in
// 0 .. count - 1. On failure nothing stays allocated, the text ("ERROR: <fn>(): malloc(%lu)
// failed" or "ERROR: <what> index #%d is bad (%d)") is written into text and -1 is returned.
int copyIndexedSet(const char* fn, const char* what, int count, const double* values, int perItem, int indexCount,
                   const int* indices, double** valuesOut, int** indicesOut, char* text, size_t textSize);
