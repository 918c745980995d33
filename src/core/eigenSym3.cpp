#include "core/eigenSym3.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Bit access without type punning through pointers: memcpy is the defined way and compiles to a
// register move.
uint32_t upperWord(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return static_cast<uint32_t>(bits >> 32);
}

uint32_t lowerWord(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return static_cast<uint32_t>(bits);
}

double fromWords(uint32_t upper, uint32_t lower) {
    const uint64_t bits = (static_cast<uint64_t>(upper) << 32) | lower;
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// Exact square of v as the double-double s + e (Dekker's split with K = 2^27 + 1). The
// evaluation order of e is part of the function's rounding behaviour: keep it as written.
void exactSquare(double v, double& s, double& e) {
    const double K = 134217729.0;
    const double hi = (v - v * K) + v * K;
    const double lo = v - hi;
    const double t = 2.0 * lo * hi;
    s = t + hi * hi;
    e = lo * lo + (hi * hi - s) + t;
}

void identityFrame(double* out) {
    static const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(out + 3, kIdentity, sizeof kIdentity);
}

void setVector(double* out, int k, double x, double y, double z) {
    out[3 + 3 * k + 0] = x;
    out[3 + 3 * k + 1] = y;
    out[3 + 3 * k + 2] = z;
}

// Three doubles held by value, so that the general case keeps its vectors in registers (arrays
// written through a pointer and read back at other offsets would stall every decomposition).
struct Triple {
    double x, y, z;
};

// Unit eigenvector of lambda as the normalised cofactor row of (M - lambda I) that holds the
// cofactor of largest magnitude. Returns false when every cofactor is zero.
[[gnu::always_inline]] inline bool cofactorVector(double A, double B, double C, double D, double E, double F,
                                                  double lambda, Triple& v) {
    const double a = A - lambda;
    const double d = D - lambda;
    const double f = F - lambda;
    const double c00 = d * f - E * E;
    const double c11 = a * f - C * C;
    const double c22 = a * d - B * B;
    const double c01 = C * E - f * B;
    const double c02 = B * E - d * C;
    const double c12 = B * C - a * E;

    // Scan order c00, c01, c02, c11, c12, c22; a later entry takes over only when strictly
    // larger. The row is the one the entry sits in within the upper triangle. Selects instead of
    // branches: which entry wins varies from tensor to tensor.
    double bestMag = std::fabs(c00);
    int row = 0;
    auto scan = [&](double entry, int entryRow) {
        const double mag = std::fabs(entry);
        const bool larger = mag > bestMag;
        bestMag = larger ? mag : bestMag;
        row = larger ? entryRow : row;
    };
    scan(c01, 0);
    scan(c02, 0);
    scan(c11, 1);
    scan(c12, 1);
    scan(c22, 2);
    if (!(bestMag != 0.0)) return false; // zero, or NaN entries that never compare

    const double x = row == 0 ? c00 : row == 1 ? c01 : c02;
    const double y = row == 0 ? c01 : row == 1 ? c11 : c12;
    const double z = row == 0 ? c02 : row == 1 ? c12 : c22;
    const double len = std::sqrt(x * x + y * y + z * z);
    if (!(len > 0.0) || !std::isfinite(len)) return false;
    v = Triple{x / len, y / len, z / len};
    return true;
}

[[gnu::always_inline]] inline bool crossNormalised(const Triple& a, const Triple& b, Triple& out) {
    const double x = a.y * b.z - a.z * b.y;
    const double y = a.z * b.x - a.x * b.z;
    const double z = a.x * b.y - a.y * b.x;
    const double len = std::sqrt(x * x + y * y + z * z);
    if (!(len > 0.0) || !std::isfinite(len)) return false;
    out = Triple{x / len, y / len, z / len};
    return true;
}

// Completes a right-handed frame around the unit vector w, used when the two other eigenvalues
// are equal so any orthonormal pair in w's plane is an answer. fromFirst: w is u0 (frame
// (w, n, w x n)); otherwise w is u2 (frame (n, w x n, w)).
void completeFrame(const double w[3], bool fromFirst, double* out) {
    const double x = w[0], y = w[1], z = w[2];
    const double dxz = std::fabs(x - z);
    const double dxy = std::fabs(x - y);
    const double dyz = std::fabs(y - z);
    double h, n[3], c[3];
    int axis; // the axis w lies on when h is 0
    if (dxz <= dxy && dxz < dyz) {
        h = accurateHypot(x, z);
        axis = 1;
        if (h != 0.0) {
            n[0] = -z / h;
            n[1] = 0.0;
            n[2] = x / h;
            c[0] = y * x;
            c[1] = -x * x - z * z;
            c[2] = z * y;
        }
    } else if (dxy < dxz && dxy < dyz) {
        h = accurateHypot(x, y);
        axis = 2;
        if (h != 0.0) {
            n[0] = -y / h;
            n[1] = x / h;
            n[2] = 0.0;
            c[0] = -z * x;
            c[1] = -z * y;
            c[2] = x * x + y * y;
        }
    } else {
        h = accurateHypot(y, z);
        axis = 0;
        if (h != 0.0) {
            n[0] = 0.0;
            n[1] = -z / h;
            n[2] = y / h;
            c[0] = y * y + z * z;
            c[1] = -y * x;
            c[2] = -z * x;
        }
    }

    if (h == 0.0) {
        // w is a coordinate axis: use the cyclic order of axes that keeps w where it belongs.
        // Slot k of the frame receives axis (start + k) mod 3.
        const int start = fromFirst ? axis : (axis + 1) % 3;
        for (int k = 0; k < 3; ++k) {
            const int a = (start + k) % 3;
            setVector(out, k, a == 0 ? 1.0 : 0.0, a == 1 ? 1.0 : 0.0, a == 2 ? 1.0 : 0.0);
        }
        return;
    }

    const double clen = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    const double cn[3] = {c[0] / clen, c[1] / clen, c[2] / clen};
    if (fromFirst) {
        setVector(out, 0, x, y, z);
        setVector(out, 1, n[0], n[1], n[2]);
        setVector(out, 2, cn[0], cn[1], cn[2]);
    } else {
        setVector(out, 0, n[0], n[1], n[2]);
        setVector(out, 1, cn[0], cn[1], cn[2]);
        setVector(out, 2, x, y, z);
    }
}

void allEqual(double m3, double* out) {
    out[0] = out[1] = out[2] = m3;
    identityFrame(out);
}

// Cases 2, 3 and 5: a 2x2 block (p q; q r) on two axes, the third axis decoupled.
// 'axis' is the decoupled axis; the offsets are taken against 'offsetBase'.
void block2x2(int axis, double decoupled, double p, double q, double r, double offsetBase, double* out) {
    const double sigma = p + r;
    const double rho = std::sqrt((p - r) * (p - r) + 4.0 * q * q);
    const double l1 = sigma >= 0.0 ? (sigma + rho) / 2.0 : (sigma - rho) / 2.0;
    const double l2 = (p * r - q * q) / l1;
    out[0] = decoupled;
    out[1] = l1;
    out[2] = l2;
    const double d1 = l1 - offsetBase;
    const double d2 = l2 - offsetBase;
    setVector(out, 0, axis == 0 ? 1.0 : 0.0, axis == 1 ? 1.0 : 0.0, axis == 2 ? 1.0 : 0.0);
    if (std::fabs(d1) > std::fabs(d2)) {
        const double h = accurateHypot(q, d1);
        switch (axis) {
        case 0: // block y, z
            setVector(out, 1, 0.0, q / h, d1 / h);
            setVector(out, 2, 0.0, -d1 / h, q / h);
            break;
        case 1: // block x, z
            setVector(out, 1, d1 / h, 0.0, q / h);
            setVector(out, 2, q / h, 0.0, -d1 / h);
            break;
        default: // block x, y
            setVector(out, 1, q / h, d1 / h, 0.0);
            setVector(out, 2, -d1 / h, q / h, 0.0);
            break;
        }
    } else {
        const double h = accurateHypot(q, d2);
        switch (axis) {
        case 0:
            setVector(out, 2, 0.0, q / h, d2 / h);
            setVector(out, 1, 0.0, d2 / h, -q / h);
            break;
        case 1:
            setVector(out, 2, d2 / h, 0.0, q / h);
            setVector(out, 1, -q / h, 0.0, d2 / h);
            break;
        default:
            setVector(out, 2, q / h, d2 / h, 0.0);
            setVector(out, 1, d2 / h, -q / h, 0.0);
            break;
        }
    }
}

// Cases 4, 6 and 7: two diagonal entries and their coupling vanish, so 0 is an eigenvalue.
// 'third' is the remaining axis, t its diagonal entry, (g0, g1) the two remaining off-diagonal
// entries in the order they appear in w(lambda).
void zeroPair(int third, double t, double g0, double g1, double* out) {
    const double S = g0 * g0 + g1 * g1;
    const double root = std::sqrt(t * t + 4.0 * S);
    const double l1 = t >= 0.0 ? (t + root) / 2.0 : (t - root) / 2.0;
    const double l2 = -S / l1;
    out[0] = 0.0;
    out[1] = l1;
    out[2] = l2;
    const double lambdas[2] = {l1, l2};
    for (int k = 0; k < 2; ++k) {
        const double lam = lambdas[k];
        const double len = std::sqrt(lam * lam + S);
        switch (third) {
        case 2:
            setVector(out, k + 1, g0 / len, g1 / len, lam / len);
            break; // (C, E, l)
        case 1:
            setVector(out, k + 1, g0 / len, lam / len, g1 / len);
            break; // (B, l, E)
        default:
            setVector(out, k + 1, lam / len, g0 / len, g1 / len);
            break; // (l, B, C)
        }
    }
    const double h = accurateHypot(g0, g1);
    const double sgn = l1 <= l2 ? 1.0 : -1.0;
    switch (third) {
    case 2:
        setVector(out, 0, sgn * g1 / h, -sgn * g0 / h, 0.0);
        break; // (E, -C, 0)
    case 1:
        setVector(out, 0, -sgn * g1 / h, 0.0, sgn * g0 / h);
        break; // (-E, 0, B)
    default:
        setVector(out, 0, 0.0, sgn * g1 / h, -sgn * g0 / h);
        break; // (0, C, -B)
    }
}

// The characteristic cubic lambda^3 - m lambda^2 + c1 lambda - det (m the trace, c1 the sum of
// the principal 2x2 minors, det the determinant), and the depressed form the general case solves:
// m3 the mean of the eigenvalues, p and q the scaled coefficients, delta = p^3 + q^2 (negative:
// three distinct real roots).
struct Cubic {
    double m, c1, det;
    double m3, p, q, delta;
};

[[gnu::always_inline]] inline Cubic characteristicCubic(double A, double B, double C, double D, double E, double F) {
    const double m = (A + D) + F;
    const double m3 = m * 0.3333333333333333;
    const double c1 = (((A * F + (A * D - B * B)) - C * C) + D * F) - E * E;
    const double det = (((B * C * E * 2.0 + A * D * F) - E * E * A) - C * C * D) - B * B * F;
    const double p = 3.0 * c1 - m * m;
    const double q = (4.5 * c1 - m * m) * m - 13.5 * det;
    return Cubic{m, c1, det, m3, p, q, p * p * p + q * q};
}

// The three roots of a cubic with delta < 0, descending (l0 >= l1 >= l2).
[[gnu::always_inline]] inline void trigonometricRoots(const Cubic& k, double& l0, double& l1, double& l2) {
    const double phi = std::atan2(std::sqrt(-k.delta), -k.q) * 0.3333333333333333;
    const double c = std::sqrt(k.p * -0.1111111111111111) * std::cos(phi);
    const double s = std::sqrt(k.p * -0.3333333333333333) * std::sin(phi);
    l0 = k.m3 + 2.0 * c;
    l1 = (k.m3 - c) + s;
    l2 = (k.m3 - c) - s;
}

// Whether the trigonometric roots are too close (or not numbers) for two cofactor vectors: the
// general case then answers three equal eigenvalues with the identity frame.
[[gnu::always_inline]] inline bool rootsCoincide(double d01, double d12) {
    return !(d01 > d12) && (d12 == 0.0 || std::isnan(d01) || std::isnan(d12));
}

void generalCase(double A, double B, double C, double D, double E, double F, double* out) {
    const Cubic cubic = characteristicCubic(A, B, C, D, E, F);
    const double m3 = cubic.m3, q = cubic.q, delta = cubic.delta;

    double l0, l1, l2;
    bool pathX;
    double d01, d12;
    if (delta >= 0.0) {
        if (q == 0.0) {
            allEqual(m3, out);
            return;
        }
        const double t = cubeRoot(q * 0.037037037037037035);
        l0 = l1 = m3 + t;
        l2 = m3 - 2.0 * t;
        out[0] = l0;
        out[1] = l1;
        out[2] = l2;
        if (l2 == l0) {
            identityFrame(out);
            return;
        }
        pathX = false;
        d01 = 0.0;
        d12 = l1 - l2;
    } else {
        trigonometricRoots(cubic, l0, l1, l2);
        d01 = l0 - l1;
        d12 = l1 - l2;
        if (rootsCoincide(d01, d12)) {
            allEqual(m3, out);
            return;
        }
        pathX = d01 > d12;
        out[0] = l0;
        out[1] = l1;
        out[2] = l2;
    }

    // The best separated eigenvalue's vector comes first (u0 on path X, u2 on path Y); the
    // other end's vector second, and the middle one is their cross product.
    const double first = pathX ? l0 : l2;
    const double second = pathX ? l2 : l0;
    const bool secondNeeded = pathX ? d12 != 0.0 : d01 != 0.0;
    Triple va, vb;
    if (!cofactorVector(A, B, C, D, E, F, first, va)) {
        allEqual(m3, out);
        return;
    }
    if (!secondNeeded) {
        const double w[3] = {va.x, va.y, va.z};
        completeFrame(w, pathX, out);
        return;
    }
    if (!cofactorVector(A, B, C, D, E, F, second, vb)) {
        allEqual(m3, out);
        return;
    }
    // Near a triple root the cubic's roots carry the cancellation of its coefficients, and both
    // cofactor vectors can come out (nearly) parallel: u1 would then be noise and the frame not
    // orthonormal. Keep the frame orthonormal: project the second vector off the first, and when
    // little is left, complete the frame around the first as for an exact double root. Exact and
    // well separated cases never get here (their dot product is at rounding level).
    const double c = va.x * vb.x + va.y * vb.y + va.z * vb.z;
    if (std::fabs(c) > 1e-10) {
        const double r[3] = {vb.x - c * va.x, vb.y - c * va.y, vb.z - c * va.z};
        const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        if (!(len > 0.5)) {
            const double w[3] = {va.x, va.y, va.z};
            completeFrame(w, pathX, out);
            return;
        }
        vb = Triple{r[0] / len, r[1] / len, r[2] / len};
    }
    const Triple u0 = pathX ? va : vb;
    const Triple u2 = pathX ? vb : va;
    Triple u1;
    if (!crossNormalised(u2, u0, u1)) {
        allEqual(m3, out);
        return;
    }
    setVector(out, 0, u0.x, u0.y, u0.z);
    setVector(out, 1, u1.x, u1.y, u1.z);
    setVector(out, 2, u2.x, u2.y, u2.z);
}

} // namespace

double accurateHypot(double x, double y) {
    double a = std::fabs(x);
    double b = std::fabs(y);
    if (a < b) {
        const double tmp = a;
        a = b;
        b = tmp;
    }
    if (a >= b * 134217728.0) return a; // 2^27: b is below half an ulp of a (or zero)

    const double two800 = 0x1p800;
    const double twoM800 = 0x1p-800;
    double factor = 1.0;
    bool tiny = false;
    if (b >= 0x1p-383) {
        if (a > 0x1p510) {
            a *= twoM800;
            b *= twoM800;
            factor = two800;
        }
    } else {
        a *= two800;
        b *= two800;
        tiny = true;
    }

    double sa, ea, sb, eb;
    exactSquare(a, sa, ea);
    exactSquare(b, sb, eb);
    const double S = sb + sa;
    const double L = (((sa - S) + eb) + sb) + ea;
    const double H = L + S;
    const double L2 = (S - H) + L;

    const double r = std::sqrt(H);
    double sr, er;
    exactSquare(r, sr, er);
    const double m = (((H - sr) - er) + L2) * (0.5 / r);
    const double u = m + r;
    const double v = (r - u) + m;

    if (!tiny) return (u + v) * factor;
    if (u >= 0x1p-222) return (u + v) * twoM800;
    // Scale back in two steps so that a result in the subnormal range is rounded only once.
    const double w = u * twoM800;
    return ((u - w * two800) + v) * twoM800 + w;
}

double cubeRoot(double x) {
    uint32_t hx = upperWord(x);
    const uint32_t sign = hx & 0x80000000u;
    uint32_t rebias = 0x15400000u;
    if ((hx & 0x7ff00000u) == 0x7ff00000u) return x; // infinity or NaN
    if ((hx & 0x7ff00000u) == 0) {
        if (x == 0.0) return x; // keeps the sign of -0
        x *= 0x1p54;            // subnormal: make it normal, undo 2^18 in the result
        hx = upperWord(x);
        rebias = 0x16600000u;
    }
    const int32_t expBits = static_cast<int32_t>(hx & 0x7ff00000u);
    const uint32_t k = static_cast<uint32_t>(expBits / 3) & 0x7ff00000u;

    // |x| with its exponent brought into [0.125, 1); k carries the exponent divided by 3.
    const double f = fromWords((0x15400000u - k) * 3u + (hx & 0x7fffffffu), lowerWord(x));

    double g = ((2.06860344 * f + 1.91146351) * f + 0.08838813) / ((f + 2.70321862) * f + 0.365680234);
    g = (g + 3.0 * f / (2.0 * g * g + f / g)) * 0.5;
    const double r = f / (g * g);
    g = g * (1.0 + (r - g) / (2.0 * r + g));

    return fromWords((upperWord(g) - rebias + k) | sign, lowerWord(g));
}

void eigenSym3Core(double a00, double a01, double a02, double a11, double a12, double a22, double out[12]) {
    const double A = a00, B = a01, C = a02, D = a11, E = a12, F = a22;
    if (B == 0.0 && C == 0.0 && E == 0.0) {
        out[0] = A;
        out[1] = D;
        out[2] = F;
        identityFrame(out);
    } else if (B == 0.0 && C == 0.0) {
        block2x2(0, A, D, E, F, D, out);
    } else if (B == 0.0 && E == 0.0) {
        block2x2(1, D, A, C, F, F, out);
    } else if (B == 0.0 && A == 0.0 && D == 0.0) {
        zeroPair(2, F, C, E, out);
    } else if (C == 0.0 && E == 0.0) {
        block2x2(2, F, A, B, D, A, out);
    } else if (F == 0.0 && A == 0.0 && C == 0.0) {
        zeroPair(1, D, B, E, out);
    } else if (F == 0.0 && D == 0.0 && E == 0.0) {
        zeroPair(0, A, B, C, out);
    } else {
        generalCase(A, B, C, D, E, F, out);
    }
}

int definiteSignSym3(double a00, double a01, double a02, double a11, double a12, double a22) {
    const double size =
        ((((std::fabs(a00) + std::fabs(a11)) + std::fabs(a22)) + std::fabs(a01)) + std::fabs(a02)) + std::fabs(a12);
    // Far from 1 the coefficients' products could overflow or lose their sign to underflow; NaN
    // and infinite entries fail here too.
    if (!(size > 1e-90 && size < 1e90)) return 0;
    const Cubic k = characteristicCubic(a00, a01, a02, a11, a12, a22);
    // Each coefficient is a sum of products of at most three entries, so its rounding stays
    // under a few dozen units of the last place of size^n; the margins are far above that, so a
    // sign that passes is the exact coefficient's sign.
    const double margin = 1e-12;
    if (!(k.c1 > margin * (size * size))) return 0;
    if (k.m > margin * size && k.det > margin * (size * size * size)) return 1;
    if (k.m < -margin * size && k.det < -margin * (size * size * size)) return -1;
    return 0;
}

bool distinctEigenvaluesSym3(double a00, double a01, double a02, double a11, double a12, double a22, double l[3]) {
    // A zero off-diagonal entry sends eigenSym3Core to one of its special cases.
    if (a01 == 0.0 || a02 == 0.0 || a12 == 0.0) return false;
    const Cubic cubic = characteristicCubic(a00, a01, a02, a11, a12, a22);
    if (cubic.delta >= 0.0) return false;
    trigonometricRoots(cubic, l[0], l[1], l[2]);
    return !rootsCoincide(l[0] - l[1], l[1] - l[2]);
}

bool eigenvectorSym3(double a00, double a01, double a02, double a11, double a12, double a22, double lambda,
                     double v[3]) {
    Triple t;
    if (!cofactorVector(a00, a01, a02, a11, a12, a22, lambda, t)) return false;
    v[0] = t.x;
    v[1] = t.y;
    v[2] = t.z;
    return true;
}

bool eigenSym3(const SymTensor& t, Vec3& eigenvalues, Vec3 eigenvectors[3]) {
    const double xx = t.diag.x, yy = t.diag.y, zz = t.diag.z;
    const double yz = t.off.x, xz = t.off.y, xy = t.off.z;
    if (std::isnan(xx) || std::isnan(yy) || std::isnan(zz) || std::isnan(yz) || std::isnan(xz) || std::isnan(xy)) {
        return false;
    }
    double out[12];
    eigenSym3Core(xx, xy, xz, yy, yz, zz, out);
    eigenvalues.x = out[0];
    eigenvalues.y = out[1];
    eigenvalues.z = out[2];
    for (int k = 0; k < 3; ++k) {
        eigenvectors[k].x = out[3 + 3 * k];
        eigenvectors[k].y = out[4 + 3 * k];
        eigenvectors[k].z = out[5 + 3 * k];
    }
    return true;
}
