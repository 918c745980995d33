// The raster stage of the splinter-pattern vectoriser: texel classes from packed pixels, small
// holes in crack strokes closed, specks and loose ends removed, strokes thinned to lines one
// texel wide, and branch points of the thinned lines marked as vertex texels.
//
// Ownership: every function works in place on the caller's class grid of (width + 2) x
// (height + 2) int32 cells, row by row (image pixel (c, r) at grid row r + 1, column c + 1; the
// one-cell frame stays 0 and is only read); nothing is allocated. Threads: any, one grid each.
// A cell's low two bits are its class: 0 background, 1 crack, 2 collected vertex, 3 vertex.
// Neighbour k of a cell, as (row, column) offsets: 0 (-1,-1), 1 (-1,0), 2 (-1,+1), 3 (0,-1),
// 4 (0,+1), 5 (+1,-1), 6 (+1,0), 7 (+1,+1); "up" is the next image row. Passes store a cell's
// neighbourhood class in bits 8 and up and clear it again before they end.
#pragma once

#include <cstdint>

// Class of a packed pixel (blue << 8 | green << 16 | red << 24): 3 vertex marker (red >= 128
// and red >= 8 (green + blue)), 1 crack (red < 128 and green + blue < 16), else 0.
int classifyPatternPixel(int packedPixel);

// Neighbourhood class 0-5 of an 8-bit neighbourhood code (bit k: neighbour k is set).
int neighbourhoodClass(int code);
// Whether gap-fill case 0 (A), 1 (B) or 2 (C) fills for the nine window bits.
bool gapFillDecision(int gapCase, int windowBits);

void fillPatternGaps(int32_t* grid, int width, int height);
void computeNeighbourCodes(int32_t* grid, int width, int height);
bool removePatternSpurs(int32_t* grid, int width, int height);
bool thinPatternPass(int32_t* grid, int width, int height, int neighbourClass);
void thinPattern(int32_t* grid, int width, int height);
void markVertexTexels(int32_t* grid, int width, int height);
