#include "selfTestData.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

struct D3 {
    double x, y, z;
};
D3 sub(const D3& a, const D3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 cross(const D3& a, const D3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(const D3& a, const D3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 vertex(const TriPair& p, int i) { return {p.v[i][0], p.v[i][1], p.v[i][2]}; }

TriPair pairOf(const float (&a)[3][3], const float (&b)[3][3], int expected, float scale, const float (&shift)[3]) {
    TriPair p;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) {
            p.v[i][k] = a[i][k] * scale + shift[k];
            p.v[3 + i][k] = b[i][k] * scale + shift[k];
        }
    p.expected = expected;
    return p;
}

// Triangles whose answer follows from how they are placed. Every coordinate is a small dyadic
// number, so scaling by powers of two and shifting by eighths keeps them exact in float.
struct Constructed {
    float a[3][3], b[3][3];
    int expected;
};
const Constructed kConstructed[] = {
    // B stands in the plane y = 0 and pierces A's interior along x in [-0.125, 0.125].
    {{{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}, {{-0.25f, 0, -0.5f}, {0.25f, 0, -0.5f}, {0, 0, 0.5f}}, 1},
    // Two links of a chain: B crosses A's plane inside A and A crosses B's plane inside B.
    {{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {3, 0.5f, 0.25f}}, 1},
    // The plane z = 0.25 separates them with a margin of 0.25.
    {{{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}, {{-1, -1, 0.5f}, {1, -1, 0.75f}, {0, 1, 1}}, 0},
    // Parallel planes half a unit apart.
    {{{0, 0, 0}, {1, 0, 0}, {0, 1, 1}}, {{1.5f, 0, 0.5f}, {2.5f, 0, 0.5f}, {1.5f, 1, 1.5f}}, 0},
    // Coplanar and overlapping: the kit's test counts coplanar triangles as not intersecting
    // (contacts come from tetrahedron volumes, not from faces lying in one plane).
    {{{-1, -1, 0.25f}, {1, -1, 0.25f}, {0, 1, 0.25f}},
     {{-0.5f, -0.5f, 0.25f}, {0.5f, -0.5f, 0.25f}, {0, 1.5f, 0.25f}},
     0},
    {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0.5f, 0.5f, 0}, {0, 0.5f, 0.5f}, {0.5f, 0, 0.5f}}, 0},
    // Coplanar and disjoint.
    {{{-1, -1, 0.25f}, {1, -1, 0.25f}, {0, 1, 0.25f}}, {{3, 3, 0.25f}, {4, 3, 0.25f}, {3, 4, 0.25f}}, 0},
};

void project(const TriPair& p, int first, const D3& axis, double& lo, double& hi) {
    lo = hi = dot(axis, vertex(p, first));
    for (int i = 1; i < 3; ++i) {
        const double d = dot(axis, vertex(p, first + i));
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
}

} // namespace

int classifyTriPair(const TriPair& p, double margin) {
    const D3 a[3] = {vertex(p, 0), vertex(p, 1), vertex(p, 2)};
    const D3 b[3] = {vertex(p, 3), vertex(p, 4), vertex(p, 5)};
    const D3 nA = cross(sub(a[1], a[0]), sub(a[2], a[0]));
    const D3 nB = cross(sub(b[1], b[0]), sub(b[2], b[0]));
    const double lenA = std::sqrt(dot(nA, nA)), lenB = std::sqrt(dot(nB, nB));
    if (lenA == 0.0 || lenB == 0.0) return -1;
    // Every vertex clearly off the other triangle's plane: no touching of a plane, nothing
    // nearly coplanar (the kit snaps distances below 1e-6 to the plane).
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(dot(nA, sub(b[i], a[0]))) / lenA < margin) return -1;
        if (std::fabs(dot(nB, sub(a[i], b[0]))) / lenB < margin) return -1;
    }
    // Separating axes of two non-coplanar triangles: both normals and the nine edge crosses.
    // On the 1/256 grid every product below is exact in double.
    std::vector<D3> axes = {nA, nB};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) axes.push_back(cross(sub(a[(i + 1) % 3], a[i]), sub(b[(j + 1) % 3], b[j])));
    double largest = -INFINITY; // largest gap (positive) or smallest overlap (negative), scaled
    for (const D3& axis : axes) {
        const double length = std::sqrt(dot(axis, axis));
        if (length == 0.0) continue;
        double loA, hiA, loB, hiB;
        project(p, 0, axis, loA, hiA);
        project(p, 3, axis, loB, hiB);
        largest = std::max(largest, std::max(loB - hiA, loA - hiB) / length);
    }
    if (std::fabs(largest) < margin) return -1;
    return largest > 0 ? 0 : 1;
}

std::vector<TriPair> makeTriTriPairs(uint32_t seed, int randomCount) {
    std::vector<TriPair> pairs;
    const float scales[] = {0.5f, 1.0f, 2.0f, 4.0f};
    const float shifts[][3] = {{0, 0, 0}, {0.125f, -0.25f, 0.375f}, {-3, 2, 1.5f}};
    for (const Constructed& c : kConstructed)
        for (float s : scales)
            for (const auto& t : shifts) {
                pairs.push_back(pairOf(c.a, c.b, c.expected, s, t));
                pairs.push_back(pairOf(c.b, c.a, c.expected, s, t)); // the same pair swapped
            }
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> grid(-256, 256);
    int made = 0;
    while (made < randomCount) {
        TriPair p;
        for (auto& v : p.v)
            for (float& x : v) x = float(grid(rng)) / 256.0f;
        const int answer = classifyTriPair(p, 1e-3);
        if (answer < 0) continue;
        p.expected = answer;
        pairs.push_back(p);
        ++made;
    }
    return pairs;
}

std::string triTriLine(const TriPair& pair) {
    std::string line;
    char field[16];
    for (const auto& v : pair.v)
        for (float x : v) {
            uint32_t bits;
            std::memcpy(&bits, &x, sizeof(bits));
            std::snprintf(field, sizeof(field), "%08x ", bits);
            line += field;
        }
    line += std::to_string(pair.expected);
    line += '\n';
    return line;
}

bool writeTextFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

bool writeTriTriFile(const std::string& path, const std::vector<TriPair>& pairs) {
    std::string text;
    for (const TriPair& p : pairs) text += triTriLine(p);
    return writeTextFile(path, text);
}

namespace {

// Rotation matrix of a random unit quaternion.
void randomRotation(std::mt19937& rng, double r[9]) {
    std::normal_distribution<double> n(0.0, 1.0);
    double q[4], len = 0;
    do {
        len = 0;
        for (double& c : q) {
            c = n(rng);
            len += c * c;
        }
    } while (len < 1e-6);
    len = std::sqrt(len);
    const double w = q[0] / len, x = q[1] / len, y = q[2] / len, z = q[3] / len;
    const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                         2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    std::memcpy(r, m, sizeof(m));
}

void multiply(const double a[9], const double b[9], double out[9]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}

} // namespace

std::vector<double> writeMatsFile(const std::string& path, int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> stretch(0.5, 2.0);
    std::vector<double> all;
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        double rotation[9], frame[9], frameT[9], scaled[9], symmetric[9], m[9];
        randomRotation(rng, rotation);
        randomRotation(rng, frame);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) frameT[3 * r + c] = frame[3 * c + r];
        const double s[3] = {stretch(rng), stretch(rng), stretch(rng)};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) scaled[3 * r + c] = frame[3 * r + c] * s[c];
        multiply(scaled, frameT, symmetric); // F diag(s) F^T: symmetric positive
        multiply(rotation, symmetric, m);
        for (int r = 0; r < 3; ++r) {
            char row[32] = {};
            std::memcpy(row, &m[3 * r], 3 * sizeof(double));
            bytes.append(row, sizeof(row));
        }
        all.insert(all.end(), m, m + 9);
    }
    if (!writeTextFile(path, bytes)) all.clear();
    return all;
}
