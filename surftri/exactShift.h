// The exactly representable centring shift of one coordinate axis.
//
// Subtracting the shift from every value and adding it back later must be free of rounding,
// so that output points standing for input points come back with the input coordinates bit
// for bit. The shift is a value near the middle of the range whose low-order bits are cleared
// only as far as needed; it is used only when it makes the extreme values smaller in magnitude.
// Pure function: any thread may call it. Values must be finite (the caller checks).
#pragma once

// True when h can be taken off t and put back without rounding: with w = t - h, both
// t - w == h and w + h == t hold.
bool isExactShiftFor(double t, double h);

// The shift of one axis over `count` values, or 0 when the axis is better left unshifted.
double exactShift(const double* values, int count);

// exactShift for a caller that found the smallest and largest value itself, scanning in order
// with strict comparisons (the first of equal values wins, which matters for -0 and +0). The
// values lie `stride` doubles apart (3: one axis of xyz points, read in place).
double exactShiftWithin(const double* values, int count, double lo, double hi, int stride = 1);
