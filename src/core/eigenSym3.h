// Closed-form eigen decomposition of real symmetric 3x3 matrices, for the principal stresses of
// tetrahedra and the separation tensors of breakable nodes.
//
// Ownership: pure functions writing only to caller-owned buffers; nothing is allocated.
// Threads: no state and no locks; any number of threads may call them at once.
// Numerics: the operation order, the constants and the dispatch are part of the results (tests
// compare bits), which is why the engine is built with -ffp-contract=off and never fast-math.
// Design note: the general case solves the characteristic cubic trigonometrically and takes each
// eigenvector from the cofactors of (A - lambda I); the best separated root is solved first and
// the middle vector is the cross product, so near-repeated roots never feed a cancelled cofactor.
#pragma once

#include "zel.h"

// Symmetric 3x3 tensor as the engine stores stresses, strains and separation tensors.
struct SymTensor {
    Vec3 diag; // xx, yy, zz
    Vec3 off;  // yz, xz, xy (engineering values for strains)
};
static_assert(sizeof(SymTensor) == 64);

// Decomposes the tensor with eigenSym3Core(xx, xy, xz, yy, yz, zz). Returns false, writing
// nothing, when any entry is NaN (callers count a numeric failure); otherwise writes the
// eigenvalues into (x, y, z) of `eigenvalues` and the unit eigenvectors into the x, y, z of
// eigenvectors[0..2] (pad components are left alone) and returns true.
bool eigenSym3(const SymTensor& tensor, Vec3& eigenvalues, Vec3 eigenvectors[3]);

// Eigenvalues (l0, l1, l2) and unit eigenvectors u0, u1, u2 of the matrix
//   | a00 a01 a02 |
//   | a01 a11 a12 |
//   | a02 a12 a22 |
// into out[12] = l0, l1, l2, u0.xyz, u1.xyz, u2.xyz. The frame is orthonormal and right-handed
// (u0 x u1 = u2). Eigenvalues are sorted only in the general case (descending); a diagonal
// matrix answers its diagonal in place with the identity frame. Never fails: degenerate inputs
// fall back to three equal eigenvalues trace/3 with the identity frame.
void eigenSym3Core(double a00, double a01, double a02, double a11, double a12, double a22, double out[12]);

// +1 when every eigenvalue of the symmetric matrix is positive, -1 when every one is negative, 0
// when that is not so or cannot be told for sure from the characteristic polynomial's
// coefficients (trace m, sum of principal 2x2 minors c1, determinant det) and their rounding.
// The eigenvalues of a symmetric matrix are real, and for a real-rooted polynomial Descartes'
// rule of signs counts its positive roots exactly: all three are positive exactly when m, c1 and
// det are, all three negative exactly when c1 > 0 while m and det are negative. No eigen solve.
int definiteSignSym3(double a00, double a01, double a02, double a11, double a12, double a22);

// The eigenvalues alone, for callers that need at most one eigenvector: true when eigenSym3Core
// takes its general case with three distinct roots (every off-diagonal entry non-zero), writing
// the roots it computes there into l[0..2], bit for bit and descending up to rounding; false
// (l unspecified) where it would take another path, or on NaN entries.
bool distinctEigenvaluesSym3(double a00, double a01, double a02, double a11, double a12, double a22, double l[3]);

// Unit eigenvector of the simple eigenvalue lambda of the matrix above, as eigenSym3Core's
// general case forms it: the normalised cofactor row of (A - lambda I) with the cofactor of
// largest magnitude. False when every cofactor vanishes or the row cannot be normalised.
bool eigenvectorSym3(double a00, double a01, double a02, double a11, double a12, double a22, double lambda,
                     double v[3]);

// sqrt(x^2 + y^2) without premature overflow or underflow, nearly always correctly rounded.
double accurateHypot(double x, double y);

// Real cube root with the sign kept; +-0, infinities and NaN return themselves.
double cubeRoot(double x);
