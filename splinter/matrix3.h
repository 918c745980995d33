// 3 x 3 matrix helpers of the splinterizer's opening fills (row-major, 9 doubles).
//
// Ownership: nothing is allocated. Threads: pure functions.
#pragma once

double determinant3(const double m[9]);
// Inverse by cofactors. Returns false and leaves `out` untouched when the determinant is 0 or
// not finite (a NaN basis vector must give "no inverse" like a zero one).
bool invertMatrix3(const double m[9], double out[9]);
void transformPoint3(const double m[9], const double p[3], double out[3]);
// a x b (left factor first); out may alias neither.
void multiplyMatrix3(const double a[9], const double b[9], double out[9]);
