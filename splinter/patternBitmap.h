// Reads a splinter-pattern image: an uncompressed 24-bit Windows bitmap with its pixel rows at
// offset 54, into packed pixels (blue << 8 | green << 16 | red << 24), the first stored row
// becoming image row 0.
//
// Ownership: fills the caller's vector and text. Threads: any; no state.
// Sizes are formed in 64 bits and checked before anything is allocated: a negative width or
// height, or a grid the vectoriser could not hold ((width + 2) x (height + 2) >= 2^31), is
// refused as an allocation failure, and pixel rows the file does not hold are refused as an
// unreadable image before a buffer for them is made.
#pragma once

#include <string>
#include <vector>

// 0 on success with width, height and width x height pixels; 1 with the exact error text.
int readPatternBitmap(const char* path, int& width, int& height, std::vector<int>& pixels, std::string& message);
