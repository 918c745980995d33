// 4x4 double matrix in the host's row-vector convention: a point p maps to p * M, the
// translation sits in row 3.
//
// Ownership: a plain value. Threads: any thread may use its own instances.
// inverse() of a singular matrix returns the identity (chosen: the host documents no failure
// path; callers that care test det4x4() first).
#pragma once

#include <maya/MTypes.h>

#include <cmath>

// Stores sixteen doubles, row first, and supplies the arithmetic, comparison, determinant and
// inversion that points and nodes need for transforms. Binary operators leave their operands alone
// and return a new matrix, which starts as identity or as a copy and is then overwritten.
// Inversion runs through one chain: inverse() takes det4x4() and adjoint(), and both of those
// expand through the private cofactor(). The array is public, so outside code can change any entry
// directly and nothing derived from it is cached.
class MMatrix {
public:
    MMatrix() { setToIdentity(); }
    explicit MMatrix(const double m[4][4]) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) matrix[r][c] = m[r][c];
    }
    MMatrix(const MMatrix&) = default;
    MMatrix& operator=(const MMatrix&) = default;

    double& operator()(unsigned int r, unsigned int c) { return matrix[r][c]; }
    double operator()(unsigned int r, unsigned int c) const { return matrix[r][c]; }
    double* operator[](unsigned int r) { return matrix[r]; }
    const double* operator[](unsigned int r) const { return matrix[r]; }

    MMatrix& setToIdentity() {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) matrix[r][c] = r == c ? 1.0 : 0.0;
        return *this;
    }
    void get(double dst[4][4]) const {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) dst[r][c] = matrix[r][c];
    }

    // With row vectors p * (A * B) equals (p * A) * B, so the left operand is applied first: scale
    // * translate scales the point and then moves it. The sum goes into a separate matrix because
    // every output entry still needs unmodified inputs; that also makes m *= m work.
    MMatrix operator*(const MMatrix& o) const {
        MMatrix p;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                double s = 0.0;
                for (int k = 0; k < 4; ++k) s += matrix[r][k] * o.matrix[k][c];
                p.matrix[r][c] = s;
            }
        return p;
    }
    MMatrix& operator*=(const MMatrix& o) {
        *this = *this * o;
        return *this;
    }
    MMatrix operator+(const MMatrix& o) const {
        MMatrix p(*this);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) p.matrix[r][c] += o.matrix[r][c];
        return p;
    }
    MMatrix operator-(const MMatrix& o) const {
        MMatrix p(*this);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) p.matrix[r][c] -= o.matrix[r][c];
        return p;
    }
    MMatrix operator*(double s) const {
        MMatrix p(*this);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) p.matrix[r][c] *= s;
        return p;
    }
    bool operator==(const MMatrix& o) const {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (matrix[r][c] != o.matrix[r][c]) return false;
        return true;
    }
    bool operator!=(const MMatrix& o) const { return !(*this == o); }
    // The tolerance is absolute and applies to each entry separately, so it does not grow with
    // large translations; a difference of exactly tol still passes.
    bool isEquivalent(const MMatrix& o, double tol = 1e-10) const {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (std::fabs(matrix[r][c] - o.matrix[r][c]) > tol) return false;
        return true;
    }

    MMatrix transpose() const {
        MMatrix t;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) t.matrix[r][c] = matrix[c][r];
        return t;
    }
    // Covers only the upper-left block, so translation in row 3 has no influence. Scales of 2, 3
    // and 4 on the diagonal give 24; a negative result means the block mirrors.
    double det3x3() const {
        const auto& m = matrix;
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    }
    double det4x4() const {
        double d = 0.0;
        for (int c = 0; c < 4; ++c) d += matrix[0][c] * cofactor(0, c);
        return d;
    }
    // Classical adjugate: transpose of the cofactor matrix, so M * adjoint() = det4x4() * I.
    MMatrix adjoint() const {
        MMatrix a;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) a.matrix[c][r] = cofactor(r, c);
        return a;
    }
    MMatrix inverse() const {
        const double d = det4x4();
        // Only an exact zero counts as singular, so a tiny determinant still reaches the division.
        // The finite test also catches overflowed or NaN determinants. For scale 2 with
        // translation 6 in x, the determinant is 8 and the result has 0.5 on the diagonal and -3
        // in row 3.
        if (d == 0.0 || !std::isfinite(d)) return MMatrix();
        MMatrix a = adjoint();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) a.matrix[r][c] /= d;
        return a;
    }
    MMatrix homogenize() const { return *this; }

    static const MMatrix identity;

    double matrix[4][4];

private:
    // Signed 3x3 determinant left after dropping one row and one column. For (0, 1) it keeps rows
    // 1 to 3 and columns 0, 2 and 3, and negates because 0 + 1 is odd.
    double cofactor(int row, int col) const {
        double m[3][3];
        for (int r = 0, rr = 0; r < 4; ++r) {
            if (r == row) continue;
            for (int c = 0, cc = 0; c < 4; ++c) {
                if (c == col) continue;
                m[rr][cc++] = matrix[r][c];
            }
            ++rr;
        }
        const double minor = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                             m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                             m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        return ((row + col) % 2 == 0) ? minor : -minor;
    }
};

inline const MMatrix MMatrix::identity{};
