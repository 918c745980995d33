// Reads a splinter-pattern image: an uncompressed 24-bit Windows bitmap with its pixel rows at
// offset 54, into packed pixels (blue << 8 | green << 16 | red << 24), image row 0 being the
// bottom row: the first stored row of a bitmap stored bottom-up (positive height), the last of
// one stored top-down (negative height).
//
// Ownership: fills the caller's vector and text. Threads: any; no state.
// Sizes are formed in unsigned 64-bit arithmetic with overflow checks before anything is
// allocated. Compressed bitmaps and a negative width are refused; pixel rows the file does not
// hold are refused as an unreadable image before a buffer for them is made; a grid the
// vectoriser could not hold ((width + 2) x (height + 2) >= 2^31) is refused as an allocation
// failure. The texts carry no "Error: " prefix: the caller shows them as errors.
#pragma once

#include <string>
#include <vector>

// 0 on success with width, height (both positive) and width x height pixels; 1 with the
// exact error text.
int readPatternBitmap(const char* path, int& width, int& height, std::vector<int>& pixels, std::string& message);
