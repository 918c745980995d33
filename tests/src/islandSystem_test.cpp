#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "scene/CObject.h"
#include "solve/ParData.h"
#include "bodiesFixture.h"
#include "cubeMesh.h"
#include "islandRowsKit.h"
#include "solve/parallelSolve.h"
#include "systemTestKit.h"
#include "taskPools.h"

namespace {

using Dense3 = double[3][3];

struct Rot {
    double m[3][3];
};

Rot axisRotation(Vec3 axis, double angle) {
    const double l = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    const double x = axis.x / l, y = axis.y / l, z = axis.z / l, c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    return Rot{{{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                {t * x * z - s * y, t * y * z + s * x, t * z * z + c}}};
}

Vec3 apply(const Rot& R, const Vec3& v) {
    return Vec3(R.m[0][0] * v.x + R.m[0][1] * v.y + R.m[0][2] * v.z,
                R.m[1][0] * v.x + R.m[1][1] * v.y + R.m[1][2] * v.z,
                R.m[2][0] * v.x + R.m[2][1] * v.y + R.m[2][2] * v.z);
}

double comp(const Vec3& v, int c) { return c == 0 ? v.x : c == 1 ? v.y : v.z; }

// The system written out from the textbook formulas with dense matrices: shape-function
// gradients from the inverse of the rest edge matrix, K_e = V B^T D B in Voigt notation, the
// co-rotated K = R K_e R^T, and the linearly implicit Euler step of the island.
DenseSystem denseReference(const IslandRowsKit& kit, const std::vector<CTet*>& tets, const Vec3& g, double h) {
    DenseSystem d;
    d.n = int(kit.nodes.size());
    const int m = 3 * d.n;
    d.A.assign(size_t(m) * m, 0.0);
    d.b.assign(m, 0.0);
    for (int i = 0; i < d.n; ++i) {
        const auto* n = static_cast<const CNode*>(kit.nodes[i]);
        for (int c = 0; c < 3; ++c) {
            d.a(3 * i + c, 3 * i + c) += n->mass;
            d.b[3 * i + c] = n->mass * comp(n->velocity, c) + h * (n->mass * comp(g, c) + comp(n->force, c));
        }
    }
    for (CTet* T : tets) {
        const CMaterial* mat = T->material;
        Vec3 X[4], p[4];
        for (int j = 0; j < 4; ++j) {
            X[j] = T->nodes[j]->restPosition;
            p[j] = T->nodes[j]->position;
            if (T->nodes[j]->flags & kNodeCorrectionPending) {
                const auto* n = static_cast<const CNode*>(T->nodes[j]);
                p[j] = Vec3(p[j].x + n->positionCorrection.x / n->correctionWeight,
                            p[j].y + n->positionCorrection.y / n->correctionWeight,
                            p[j].z + n->positionCorrection.z / n->correctionWeight);
            }
        }
        // Edge matrix E (columns X_k - X_0) and its inverse by cofactors.
        double E[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) E[r][c] = comp(X[c + 1], r) - comp(X[0], r);
        const double det = E[0][0] * (E[1][1] * E[2][2] - E[1][2] * E[2][1]) -
                           E[0][1] * (E[1][0] * E[2][2] - E[1][2] * E[2][0]) +
                           E[0][2] * (E[1][0] * E[2][1] - E[1][1] * E[2][0]);
        double inv[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
                inv[r][c] = (E[r1][c1] * E[r2][c2] - E[r1][c2] * E[r2][c1]) / det;
            }
        double grad[4][3];
        for (int c = 0; c < 3; ++c) {
            grad[0][c] = 0;
            for (int k = 1; k < 4; ++k) {
                grad[k][c] = inv[k - 1][c];
                grad[0][c] -= grad[k][c];
            }
        }
        const double V = std::fabs(det) / 6.0;
        const double E0 = mat->youngs, nu = mat->poissons;
        const double mu = E0 / (2 * (1 + nu)), lambda = E0 * nu / ((1 + nu) * (1 - 2 * nu));
        double D[6][6] = {};
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) D[a][b] = lambda;
            D[a][a] = lambda + 2 * mu;
            D[a + 3][a + 3] = mu;
        }
        double B[4][6][3] = {};
        for (int k = 0; k < 4; ++k) {
            const double gx = grad[k][0], gy = grad[k][1], gz = grad[k][2];
            B[k][0][0] = gx;
            B[k][1][1] = gy;
            B[k][2][2] = gz;
            B[k][3][1] = gz;
            B[k][3][2] = gy;
            B[k][4][0] = gz;
            B[k][4][2] = gx;
            B[k][5][0] = gy;
            B[k][5][1] = gx;
        }
        double R[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) R[r][c] = comp(T->rotation.row[r], c);
        auto Ke = [&](int i, int j, Dense3& out) {
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) {
                    double s = 0;
                    for (int u = 0; u < 6; ++u)
                        for (int v = 0; v < 6; ++v) s += B[i][u][a] * D[u][v] * B[j][v][b];
                    out[a][b] = V * s;
                }
        };
        auto rotate = [&](const Dense3& K, Dense3& out) {
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) {
                    double s = 0;
                    for (int u = 0; u < 3; ++u)
                        for (int v = 0; v < 3; ++v) s += R[a][u] * K[u][v] * R[b][v];
                    out[a][b] = s;
                }
        };
        const double beta = mat->youngsDampRatio, w = h * (beta + h);
        for (int i = 0; i < 4; ++i) {
            const int ri = kit.indexOf(T->nodes[i]);
            if (ri < 0) continue;
            for (int j = 0; j < 4; ++j) {
                Dense3 K, Kr;
                Ke(i, j, K);
                rotate(K, Kr);
                // Elastic force: -R K_e (R^T p_j - X_j).
                double u[3];
                for (int a = 0; a < 3; ++a)
                    u[a] = R[0][a] * p[j].x + R[1][a] * p[j].y + R[2][a] * p[j].z - comp(X[j], a);
                for (int a = 0; a < 3; ++a) {
                    double s = 0;
                    for (int b = 0; b < 3; ++b)
                        for (int c = 0; c < 3; ++c) s += R[a][b] * K[b][c] * u[c];
                    d.b[3 * ri + a] -= h * s;
                }
                const int rj = kit.indexOf(T->nodes[j]);
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b) {
                        if (rj >= 0)
                            d.a(3 * ri + a, 3 * rj + b) += w * Kr[a][b];
                        else
                            d.b[3 * ri + a] -= w * Kr[a][b] * comp(T->nodes[j]->velocity, b);
                    }
            }
            if (T->flags & kTetPlastic) {
                const SymTensor ep = T->materialState().plasticStrain;
                const double e[6] = {ep.diag.x, ep.diag.y, ep.diag.z, ep.off.x, ep.off.y, ep.off.z};
                double local[3] = {0, 0, 0};
                for (int a = 0; a < 3; ++a)
                    for (int u = 0; u < 6; ++u)
                        for (int v = 0; v < 6; ++v) local[a] += B[i][u][a] * D[u][v] * e[v];
                for (int a = 0; a < 3; ++a)
                    d.b[3 * ri + a] += h * V * (R[a][0] * local[0] + R[a][1] * local[1] + R[a][2] * local[2]);
            }
        }
    }
    for (int i = 0; i < d.n; ++i) {
        const auto* n = static_cast<const CNode*>(kit.nodes[i]);
        n->object->axisConstraints.forEach(n->id, [&](const AxisConstraint& c) {
            for (int a = 0; a < 3; ++a) {
                for (int b = 0; b < 3; ++b)
                    d.a(3 * i + a, 3 * i + b) +=
                        (c.stiffness * h + c.damping) * h * comp(c.direction, a) * comp(c.direction, b);
                d.b[3 * i + a] += c.target * c.stiffness * h * comp(c.direction, a);
            }
        });
    }
    return d;
}

double maxAbs(const std::vector<double>& v) {
    double m = 0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

struct AssemblyCase {
    const char* name;
    bool cube;     // five-tetrahedron cube, else one tetrahedron
    double angle;  // rigid rotation of the current shape, radians
    double deform; // amplitude of seeded corner displacements
    int fixed;     // node index made fixed (moving), or -1
    int frozen;    // node index made frozen, or -1
    bool plastic;
    double youngsDamp;
    bool extras; // pending correction on one node, axis springs on another
};

constexpr AssemblyCase kAssemblyCases[] = {
    {"one tetrahedron at rest", false, 0.0, 0.0, -1, -1, false, 0.0, false},
    {"one tetrahedron rotated and stretched", false, 0.9, 0.15, -1, -1, false, 0.0, false},
    {"one tetrahedron with a fixed moving corner", false, 0.4, 0.1, 2, -1, false, 50.0, false},
    {"cube rotated, fixed and frozen corners", true, 1.3, 0.08, 0, 7, false, 0.0, false},
    {"cube plastic and damped", true, -0.7, 0.05, 3, -1, true, 20.0, false},
    {"cube with correction and axis springs", true, 2.2, 0.05, -1, 5, true, 5.0, true},
};

struct Built {
    std::vector<CTet*> tets;
    IslandRowsKit kit;
    PackedSystem packed;
    double h = 1.0 / 60;
    Vec3 g{0.5, -9.81, 0.25};
};

class IslandSystemTest : public BodiesFixture {
protected:
    CMaterial* material() { return static_cast<CMaterial*>(scene->GetDefaultMaterial()); }

    // Builds the case's object, moves it and lays out its system without filling it.
    void setUp(const AssemblyCase& c, Built& out) {
        CMaterial* m = material();
        m->youngs = 2000.0;
        m->poissons = 0.3;
        m->density = 3.0;
        m->youngsDamp = c.youngsDamp;
        m->youngsDampRatio = c.youngsDamp / m->youngs;
        std::vector<Node*> nodes;
        if (c.cube) {
            Cube cube = buildCube();
            nodes = cube.nodes;
            out.tets = {static_cast<CTet*>(cube.centre)};
            for (Tet* t : cube.corner) out.tets.push_back(static_cast<CTet*>(t));
        } else {
            Object* o = scene->CreateObject(4, 1);
            const Vec3 p[4] = {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)};
            for (const Vec3& v : p) nodes.push_back(o->AddNode(v));
            out.tets = {static_cast<CTet*>(addPositive(o, nodes, 0, 1, 2, 3))};
        }
        std::mt19937 rng(1234);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        const Rot R = axisRotation(Vec3(1, 2, 3), c.angle);
        for (Node* n : nodes) {
            auto* node = static_cast<CNode*>(n);
            const Vec3 d(c.deform * u(rng), c.deform * u(rng), c.deform * u(rng));
            const Vec3 r = apply(R, node->restPosition);
            node->position = Vec3(r.x + d.x + 3.0, r.y + d.y - 1.0, r.z + d.z);
            node->velocity = Vec3(u(rng), u(rng), u(rng));
            node->force = Vec3(u(rng), u(rng), u(rng));
        }
        if (c.fixed >= 0) static_cast<CNode*>(nodes[c.fixed])->flags |= kNodeFixed;
        if (c.frozen >= 0) {
            auto* f = static_cast<CNode*>(nodes[c.frozen]);
            f->flags |= kNodeFrozen;
            f->velocity = Vec3(0, 0, 0);
        }
        for (CTet* t : out.tets) {
            if (c.plastic) {
                t->flags |= kTetPlastic;
                t->ensureMaterialState()->plasticStrain =
                    SymTensor{Vec3(0.01, -0.02, 0.005), Vec3(0.003, -0.004, 0.006)};
            }
        }
        if (c.extras) {
            auto* corrected = static_cast<CNode*>(nodes[1]);
            corrected->flags |= kNodeCorrectionPending;
            corrected->positionCorrection = Vec3(0.02, -0.01, 0.03);
            corrected->correctionWeight = 2.0;
            auto* sprung = static_cast<CNode*>(nodes[2]);
            sprung->addAxisSpring(Vec3(0.6, 0.8, 0), 0.3, 40.0, 2.0);
            sprung->addAxisSpring(Vec3(0, 0, 1), -0.1, 10.0, 0.5);
        }
        out.kit.build(out.tets);
        const uint32_t size = systemSize(out.kit.entryCount(), uint32_t(out.kit.nodes.size()));
        out.packed.storage = allocateSystemStorage(size);
        out.packed.system = initSystem(out.packed.storage.get(), int32_t(out.kit.nodes.size()), size);
    }

    // Fills the built system by tetrahedra, the reference fill; returns its rows byte for byte
    // (the system keeps them, and its right-hand side).
    static std::vector<uint8_t> tetrahedronFillRows(Built& b, const IslandRowsView& view) {
        IslandSystem& s = *b.packed.system;
        if (!initIslandRows(view, s, StepInputs{b.g, b.h})) {
            ADD_FAILURE() << "rows not laid out";
            return {};
        }
        assembleTets(view, s, b.h);
        const auto* rows = reinterpret_cast<const uint8_t*>(s.firstRow());
        return {rows, static_cast<const uint8_t*>(s.rowEnd)};
    }

    // One object of cells^3 cubes of side `spacing` (cubeMesh's 6 cells^3 tetrahedra).
    std::vector<CTet*> cubeBlock(int cells, double spacing) {
        const std::vector<TetCorners> mesh = cubeMesh(cells, cells, cells, Vec3(0, 0, 0));
        const int side = cells + 1;
        Object* o = scene->CreateObject(side * side * side, int32_t(mesh.size()));
        std::vector<Node*> nodes;
        for (int i = 0; i < side * side * side; ++i)
            nodes.push_back(
                o->AddNode(Vec3(spacing * (i % side), spacing * ((i / side) % side), spacing * (i / (side * side)))));
        std::vector<CTet*> tets;
        for (const TetCorners& t : mesh) {
            Node* corner[4];
            for (int k = 0; k < 4; ++k)
                corner[k] = nodes[int(t.corner[k].x) + side * int(t.corner[k].y) + side * side * int(t.corner[k].z)];
            tets.push_back(static_cast<CTet*>(o->AddTet(corner)));
        }
        return tets;
    }
};

// The system of a set of tetrahedra as they stand, filled by tetrahedra.
struct FilledSystem {
    IslandRowsKit kit;
    SystemStorage storage;
    IslandSystem* system = nullptr; // null when the rows could not be laid out
    uint32_t n = 0;                 // rows

    FilledSystem(const std::vector<CTet*>& tets, const Vec3& g, double h) {
        kit.build(tets);
        n = uint32_t(kit.nodes.size());
        const uint32_t size = systemSize(kit.entryCount(), n);
        storage = allocateSystemStorage(size);
        system = initSystem(storage.get(), int32_t(n), size);
        if (!system || !initIslandRows(kit.view(), *system, StepInputs{g, h})) {
            system = nullptr;
            return;
        }
        assembleTets(kit.view(), *system, h);
    }
};

TEST_F(IslandSystemTest, AssemblyMatchesDenseReferenceAndIsSymmetricPositiveDefinite) {
    for (const AssemblyCase& c : kAssemblyCases) {
        SCOPED_TRACE(c.name);
        Built b;
        setUp(c, b);
        const DenseSystem ref = denseReference(b.kit, b.tets, b.g, b.h);
        IslandSystem& s = *b.packed.system;
        const IslandRowsView view = b.kit.view();
        ASSERT_NE(initIslandRows(view, s, StepInputs{b.g, b.h}), nullptr);
        assembleTets(view, s, b.h);
        addAxisSprings(view, s, b.h);
        const DenseSystem got = unpackSystem(s);
        ASSERT_EQ(got.n, ref.n);
        const double scaleA = maxAbs(ref.A), scaleB = maxAbs(ref.b);
        for (size_t k = 0; k < ref.A.size(); ++k) ASSERT_NEAR(got.A[k], ref.A[k], 1e-12 * scaleA) << k;
        for (size_t k = 0; k < ref.b.size(); ++k) ASSERT_NEAR(got.b[k], ref.b[k], 1e-12 * scaleB) << k;
        const int m = 3 * got.n;
        for (int r = 0; r < m; ++r)
            for (int q = 0; q < r; ++q) EXPECT_NEAR(got.a(r, q), got.a(q, r), 1e-13 * scaleA);
        std::vector<double> L = got.A;
        EXPECT_TRUE(cholesky(L, m));
        for (CStaticNode* n : b.kit.nodes) EXPECT_EQ(n->flags & kNodeAxisConstraint, 0u);
    }
}

// The system stores half of a symmetric matrix; A·p must still be the full matrix's product, and
// every row must find each block of an earlier column through its table.
TEST_F(IslandSystemTest, ProductOfTheHalfStorageIsTheFullMatricesProduct) {
    for (const AssemblyCase& c : kAssemblyCases) {
        SCOPED_TRACE(c.name);
        Built b;
        setUp(c, b);
        IslandSystem& s = *b.packed.system;
        const IslandRowsView view = b.kit.view();
        ASSERT_NE(initIslandRows(view, s, StepInputs{b.g, b.h}), nullptr);
        assembleTets(view, s, b.h);
        addAxisSprings(view, s, b.h);
        EXPECT_EQ(checkTransposedTables(s), "");
        const DenseSystem full = unpackSystem(s);
        const DenseSystem ref = denseReference(b.kit, b.tets, b.g, b.h);
        std::mt19937 rng(99);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<double> p(size_t(3) * s.rowCount);
        for (double& v : p) v = u(rng);
        for (int32_t i = 0; i < s.rowCount; ++i) s.p[i] = Vec3(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
        const double pq = systemTimesDirection(s);
        const std::vector<double> want = denseTimes(full, p);
        const std::vector<double> textbook = denseTimes(ref, p);
        const double scale = maxAbs(ref.A) * maxAbs(p);
        double sum = 0.0;
        for (int32_t i = 0; i < s.rowCount; ++i) {
            const double got[3] = {s.q[i].x, s.q[i].y, s.q[i].z};
            for (int r = 0; r < 3; ++r) {
                EXPECT_NEAR(got[r], want[3 * i + r], 1e-13 * scale) << i;
                EXPECT_NEAR(got[r], textbook[3 * i + r], 1e-12 * scale) << i;
                sum += got[r] * p[3 * i + r];
            }
        }
        EXPECT_NEAR(pq, sum, 1e-12 * scale * s.rowCount);
    }
}

// Patterns at the edges of the layout: a row without any earlier column (its table is empty), a
// row whose every column is earlier (it stores its diagonal block alone), a single node.
struct PatternCase {
    const char* name;
    int n;
    std::vector<std::pair<int, int>> couplings;
};

TEST(IslandSystemProduct, EdgePatternsGiveTheDenseProduct) {
    const PatternCase cases[] = {
        {"one node", 1, {}},
        {"last node coupled to every earlier one", 6, {{5, 0}, {5, 1}, {5, 2}, {5, 3}, {5, 4}}},
        {"first node coupled to every later one", 6, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}},
        {"chain", 9, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}}},
        {"two nodes without coupling", 2, {}},
    };
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        DenseSystem d;
        d.n = c.n;
        d.A.assign(size_t(9) * c.n * c.n, 0.0);
        d.b.assign(size_t(3) * c.n, 1.0);
        d.x0.assign(size_t(3) * c.n, 0.0);
        for (auto [i, j] : c.couplings)
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 3; ++k) {
                    const double v = 0.2 * u(rng);
                    d.a(3 * i + r, 3 * j + k) = v;
                    d.a(3 * j + k, 3 * i + r) = v;
                }
        for (int r = 0; r < 3 * c.n; ++r)
            for (int k = r; k < 3 * c.n && k / 3 == r / 3; ++k) {
                const double v = k == r ? 5.0 + u(rng) : 0.3 * u(rng);
                d.a(r, k) = v;
                d.a(k, r) = v;
            }
        PackedSystem packed = packDense(d);
        ASSERT_NE(packed.system, nullptr);
        IslandSystem& s = *packed.system;
        EXPECT_EQ(checkTransposedTables(s), "");
        const SystemRow* row = s.firstRow();
        for (int i = 0; i < c.n; ++i, row = row->next()) {
            uint32_t earlier = 0, later = 0;
            for (auto [a, e] : c.couplings) {
                const int other = a == i ? e : e == i ? a : -1;
                if (other >= 0) ++(other < i ? earlier : later);
            }
            EXPECT_EQ(row->transposedBlocks, earlier) << i;
            EXPECT_EQ(row->blockCount(), 1 + later) << i;
        }
        std::vector<double> p(size_t(3) * c.n);
        for (double& v : p) v = u(rng);
        for (int i = 0; i < c.n; ++i) s.p[i] = Vec3(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
        systemTimesDirection(s);
        const std::vector<double> want = denseTimes(d, p);
        for (int i = 0; i < c.n; ++i) {
            EXPECT_NEAR(s.q[i].x, want[3 * i], 1e-14 * 10) << i;
            EXPECT_NEAR(s.q[i].y, want[3 * i + 1], 1e-14 * 10) << i;
            EXPECT_NEAR(s.q[i].z, want[3 * i + 2], 1e-14 * 10) << i;
        }
        // And the solve reaches the dense solution.
        const std::vector<double> x = choleskySolve(d);
        ASSERT_FALSE(x.empty());
        solvePCG(s);
        for (int i = 0; i < c.n; ++i) EXPECT_NEAR(s.x[i].y, x[3 * i + 1], 1e-6) << i;
    }
}

// The shared fill computes each row from the node's own tetrahedra; it must give the same
// system as the per-tetrahedron fill.
TEST_F(IslandSystemTest, NodeRowFillMatchesTetrahedronFill) {
    for (const AssemblyCase& c : kAssemblyCases) {
        SCOPED_TRACE(c.name);
        Built b;
        setUp(c, b);
        const IslandRowsView view = b.kit.view();
        IslandSystem& s = *b.packed.system;
        ASSERT_NE(initIslandRows(view, s, StepInputs{b.g, b.h}), nullptr);
        for (CStaticNode* n : b.kit.nodes) assembleNodeRow(s, view, static_cast<CNode*>(n), b.h);
        addAxisSprings(view, s, b.h);
        const DenseSystem ref = denseReference(b.kit, b.tets, b.g, b.h);
        const DenseSystem got = unpackSystem(s);
        const double scaleA = maxAbs(ref.A), scaleB = maxAbs(ref.b);
        for (size_t k = 0; k < ref.A.size(); ++k) ASSERT_NEAR(got.A[k], ref.A[k], 1e-12 * scaleA) << k;
        for (size_t k = 0; k < ref.b.size(); ++k) ASSERT_NEAR(got.b[k], ref.b[k], 1e-12 * scaleB) << k;
    }
}

// A claimed slot of a dispatch of `threads` threads in which the owner alone takes the phases.
struct OwnerAloneSlot {
    WorkRecord work;
    std::unique_ptr<ParData> slot = std::make_unique<ParData>();
    JobScratch scratch;

    explicit OwnerAloneSlot(int32_t threads) {
        work.threadCount = threads;
        slot->job.store(jobword::make(0, 0, 1, 0));
        slot->work = &work;
    }
};

// The shared fill in parts (one per thread of the dispatch; here the owner alone takes them all)
// gives every row the bits of the per-tetrahedron fill, wherever the parts' bounds fall.
TEST_F(IslandSystemTest, SharedFillInPartsGivesTheTetrahedronFillsBits) {
    for (const AssemblyCase& c : kAssemblyCases) {
        SCOPED_TRACE(c.name);
        Built b;
        setUp(c, b);
        const IslandRowsView view = b.kit.view();
        const int32_t n = int32_t(b.kit.nodes.size());
        const uint32_t size = systemSize(b.kit.entryCount(), uint32_t(n));
        const std::vector<uint8_t> wantRows = tetrahedronFillRows(b, view);
        ASSERT_FALSE(wantRows.empty());
        IslandSystem* s = b.packed.system;
        const auto* bBytes = reinterpret_cast<const uint8_t*>(s->b);
        const std::vector<uint8_t> wantB(bBytes, bBytes + 32 * size_t(n));
        for (const int32_t threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(threads);
            s = initSystem(b.packed.storage.get(), n, size);
            ASSERT_NE(initIslandRows(view, *s, StepInputs{b.g, b.h}), nullptr);
            OwnerAloneSlot owner(threads);
            assembleShared(*owner.slot, owner.scratch, *s, &view, nullptr, 1, b.h, nullptr, nullptr);
            EXPECT_EQ(owner.slot->readDone(), uint32_t(threads)); // one item a part
            ASSERT_EQ(size_t(s->rowEnd - reinterpret_cast<const uint8_t*>(s->firstRow())), wantRows.size());
            EXPECT_EQ(std::memcmp(s->firstRow(), wantRows.data(), wantRows.size()), 0);
            EXPECT_EQ(std::memcmp(s->b, wantB.data(), wantB.size()), 0);
        }
    }
}

// The same fill shared through a dispatch of several threads, the other threads taking parts as
// they arrive: the rows keep the per-tetrahedron fill's bits.
TEST_F(IslandSystemTest, SharedFillWithHelpingThreadsGivesTheTetrahedronFillsBits) {
    Built b;
    setUp(kAssemblyCases[4], b);
    const IslandRowsView view = b.kit.view();
    const int32_t n = int32_t(b.kit.nodes.size());
    const uint32_t size = systemSize(b.kit.entryCount(), uint32_t(n));
    const std::vector<uint8_t> wantRows = tetrahedronFillRows(b, view);
    ASSERT_FALSE(wantRows.empty());

    // One contact island, large enough to be shared on any thread count, whose solve is the fill.
    struct FillHandler : WorkHandler {
        Built* built = nullptr;
        const IslandRowsView* view = nullptr;
        uint32_t size = 0;
        IslandSystem* system = nullptr;
        void releaseContacts() override {}
        int32_t islandNodeCount(CBase*) override { return 0; }
        ContactInfo contactInfo(CBase*) override { return {kAlwaysSharedContactNodes + 1, 0, 1}; }
        void solveIsland(CBase*, double) override {}
        void solveContactIsland(CBase*, double) override {}
        void solveContactIslandParallel(ParData& slot, JobScratch& scratch, CBase*, double) override {
            const int32_t nodes = int32_t(view->numNodes);
            system = initSystem(built->packed.storage.get(), nodes, size);
            if (!initIslandRows(*view, *system, StepInputs{built->g, built->h})) return;
            assembleShared(slot, scratch, *system, view, nullptr, 1, built->h, nullptr, nullptr);
        }
        void deleteContactIsland(CBase*) override {}
    };
    for (const int threads : {2, 4, 8}) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(threads);
            taskPools::mode() = taskPools::Mode::Threads;
            const TaskPool pool{taskPools::newGroup, taskPools::runTask, taskPools::waitGroup, threads};
            FillHandler handler;
            handler.built = &b;
            handler.view = &view;
            handler.size = size;
            CBase item;
            item.flags = kWorkItemContactIsland;
            WorkRecord work;
            ASSERT_TRUE(work.list.pushBack(&item));
            ASSERT_TRUE(dispatchWork(work, handler, pool, 1.0 / 60, nullptr));
            ASSERT_NE(handler.system, nullptr);
            const auto* got = reinterpret_cast<const uint8_t*>(handler.system->firstRow());
            ASSERT_EQ(size_t(handler.system->rowEnd - got), wantRows.size());
            ASSERT_EQ(std::memcmp(got, wantRows.data(), wantRows.size()), 0);
        }
    }
}

// Two blocks of tetrahedra (8 and 27 cubes, 48 and 162 tetrahedra, their records shuffled out of
// node order) laid out as the members of one contact island, moved off their rest shape, with a
// fixed node that has no row: the shared fill in 1 to 8 parts, whose bounds fall inside either
// member, gives the rows of the fill by tetrahedra byte for byte.
TEST_F(IslandSystemTest, SharedFillOfSeveralMembersGivesTheTetrahedronFillsBits) {
    const Vec3 g(0.5, -9.81, 0.25);
    const double h = 1.0 / 60;
    IslandRowsKit kit[2];
    IslandRowsView view[2];
    uint32_t rows = 0, size = 0;
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> u(-0.02, 0.02);
    for (int k = 0; k < 2; ++k) {
        std::vector<CTet*> tets = cubeBlock(2 + k, 0.5 + 0.25 * k);
        std::shuffle(tets.begin(), tets.end(), rng);
        if (k == 1) static_cast<CNode*>(tets[0]->nodes[0])->flags |= kNodeFixed;
        for (CTet* t : tets)
            for (CStaticNode* n : t->nodes) {
                n->position = Vec3(n->restPosition.x + u(rng), n->restPosition.y + u(rng), n->restPosition.z);
                n->velocity = Vec3(u(rng), u(rng), u(rng));
            }
        kit[k].build(tets);
        view[k] = kit[k].view();
        rows += uint32_t(kit[k].nodes.size());
        size += systemSize(kit[k].entryCount(), uint32_t(kit[k].nodes.size()));
    }
    auto layOut = [&](SystemStorage& storage) -> IslandSystem* {
        storage = allocateSystemStorage(size);
        IslandSystem* s = initSystem(storage.get(), int32_t(rows), size);
        return s && initContactIslandRows(view, 2, *s, StepInputs{g, h}, nullptr) ? s : nullptr;
    };
    SystemStorage want;
    IslandSystem* ref = layOut(want);
    ASSERT_NE(ref, nullptr);
    for (const IslandRowsView& v : view) assembleTets(v, *ref, h);
    const auto* wantRows = reinterpret_cast<const uint8_t*>(ref->firstRow());
    const size_t rowBytes = size_t(ref->rowEnd - wantRows);
    for (const int32_t threads : {1, 2, 3, 5, 8}) {
        SCOPED_TRACE(threads);
        SystemStorage storage;
        IslandSystem* s = layOut(storage);
        ASSERT_NE(s, nullptr);
        OwnerAloneSlot owner(threads);
        assembleShared(*owner.slot, owner.scratch, *s, view, nullptr, 2, h, nullptr, nullptr);
        ASSERT_EQ(size_t(s->rowEnd - reinterpret_cast<const uint8_t*>(s->firstRow())), rowBytes);
        EXPECT_EQ(std::memcmp(s->firstRow(), wantRows, rowBytes), 0);
        EXPECT_EQ(std::memcmp(s->b, ref->b, 32 * size_t(rows)), 0);
    }
}

// A rotation that is not a number (a body whose positions stopped being numbers) spoils the
// blocks' entries, but never the column offsets the rows carry: whatever bits such a value
// carries, A·p must keep reading inside the vectors.
TEST_F(IslandSystemTest, NotANumberRotationLeavesTheColumnOffsets) {
    const uint64_t payloadBits = 0x7ff8000012345678ull;
    double notANumber;
    std::memcpy(&notANumber, &payloadBits, sizeof notANumber);
    for (const bool perNode : {false, true}) {
        SCOPED_TRACE(perNode ? "node rows" : "tetrahedra");
        Built b;
        setUp(kAssemblyCases[0], b);
        IslandSystem& s = *b.packed.system;
        const IslandRowsView view = b.kit.view();
        ASSERT_NE(initIslandRows(view, s, StepInputs{b.g, b.h}), nullptr);
        std::vector<uint32_t> columns;
        const SystemRow* row = s.firstRow();
        for (int32_t i = 0; i < s.rowCount; ++i, row = row->next())
            for (uint32_t e = 0; e < row->blockCount(); ++e) columns.push_back(row->blocks()[e].column());
        for (CTet* t : b.tets) t->rotation.row[0].x = notANumber;
        if (perNode)
            for (CStaticNode* n : b.kit.nodes) assembleNodeRow(s, view, static_cast<CNode*>(n), b.h);
        else
            assembleTets(view, s, b.h);
        size_t k = 0;
        row = s.firstRow();
        for (int32_t i = 0; i < s.rowCount; ++i, row = row->next())
            for (uint32_t e = 0; e < row->blockCount(); ++e) EXPECT_EQ(row->blocks()[e].column(), columns[k++]);
    }
}

TEST_F(IslandSystemTest, RowLayout) {
    Built b;
    setUp(kAssemblyCases[0], b);
    IslandSystem& s = *b.packed.system;
    SystemRow* first = initIslandRows(b.kit.view(), s, StepInputs{b.g, b.h});
    ASSERT_EQ(first, s.firstRow());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s.x) % 32, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 32, 0u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(first) - reinterpret_cast<uint8_t*>(s.x), 192 * 4);
    EXPECT_LE(reinterpret_cast<uint8_t*>(s.x) - reinterpret_cast<uint8_t*>(&s), ptrdiff_t(kSystemVectorsOffset + 16));
    EXPECT_EQ(s.rowCount, 4);
    const SystemRow* row = first;
    for (int i = 0; i < 4; ++i, row = row->next()) {
        EXPECT_EQ(b.kit.nodes[i]->link, row);
        EXPECT_EQ(row->ownOffset, uint32_t(32 * i));
        // One tetrahedron: every node is every other's neighbour. Row i stores its diagonal
        // and the 3 - i later columns and reads the i earlier ones transposed.
        EXPECT_EQ(row->blockCount(), uint32_t(4 - i));
        ASSERT_EQ(row->transposedBlocks, uint32_t(i));
        for (uint32_t k = 0; k < row->transposedBlocks; ++k) {
            const TransposedBlock& t = row->transposed()[k];
            EXPECT_EQ(t.offset, 32 * k); // the earlier rows in order
            EXPECT_EQ(row->transposedBlock(t).column(), row->ownOffset);
        }
        EXPECT_EQ(reinterpret_cast<uintptr_t>(row) % 32, 0u);
        EXPECT_EQ(row->blocks()[0].column(), row->ownOffset);
        EXPECT_EQ(row->blocks()[0].at(1, 1), static_cast<CNode*>(b.kit.nodes[i])->mass);
    }
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(row), s.rowEnd);
    // The whole layout fits the size formula with room for the shared solve's tables.
    EXPECT_LE(s.rowEnd + 8 * 4 + 8, s.limit);
}

// The column offset rides in the first column's fourth double, which A·p multiplies along with
// the matrix: it must read back exactly and be an ordinary number there (a subnormal costs the
// processor an assist per product), and the other fourth doubles must stay zero.
TEST(SystemBlockLayout, ColumnOffsetReadsBackAndItsLaneHoldsAnOrdinaryNumber) {
    constexpr uint32_t kOffsets[] = {0u, 32u, 32u * 2703u, 0xffffffe0u};
    for (uint32_t offset : kOffsets) {
        SystemBlock block;
        std::memset(static_cast<void*>(&block), 0, sizeof block);
        block.at(2, 2) = -1.5;
        block.setColumn(offset);
        EXPECT_EQ(block.column(), offset);
        EXPECT_EQ(std::fpclassify(block.byColumn[0][3]), FP_NORMAL) << offset;
        EXPECT_EQ(block.byColumn[1][3], 0.0);
        EXPECT_EQ(block.byColumn[2][3], 0.0);
        EXPECT_EQ(block.at(2, 2), -1.5);
        EXPECT_EQ(block.at(0, 0), 0.0);
    }
}

TEST_F(IslandSystemTest, NodeWithOnlyFixedNeighboursHasOneBlock) {
    Object* o = scene->CreateObject(4, 1);
    std::vector<Node*> nodes;
    const Vec3 p[4] = {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)};
    for (const Vec3& v : p) nodes.push_back(o->AddNode(v));
    auto* tet = static_cast<CTet*>(addPositive(o, nodes, 0, 1, 2, 3));
    for (int i = 1; i < 4; ++i) static_cast<CNode*>(nodes[i])->flags |= kNodeFixed;
    IslandRowsKit kit;
    kit.build({tet});
    ASSERT_EQ(kit.nodes.size(), 1u);
    const uint32_t size = systemSize(kit.entryCount(), 1);
    SystemStorage storage = allocateSystemStorage(size);
    IslandSystem* s = initSystem(storage.get(), 1, size);
    SystemRow* row = initIslandRows(kit.view(), *s, StepInputs{Vec3(0, -10, 0), 0.01});
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->blockCount(), 1u);
}

TEST(IslandSystem, TooSmallBlockIsRefused) {
    SystemStorage storage = allocateSystemStorage(4096);
    EXPECT_EQ(initSystem(storage.get(), 100, 4096), nullptr);
    EXPECT_EQ(initSystem(nullptr, 1, 4096), nullptr);
    EXPECT_NE(initSystem(storage.get(), 10, 4096), nullptr);
}

// Rigid translation lies in the stiffness null space: gravity alone from rest gives every node
// exactly h g whatever the shape's rotation.
TEST_F(IslandSystemTest, FreeFallGivesHTimesGravity) {
    struct FreeFallCase {
        const char* name;
        int cells; // 0: one tetrahedron
        double angle;
    };
    const FreeFallCase cases[] = {
        {"one tetrahedron", 0, 0.0}, {"one rotated tetrahedron", 0, 0.8}, {"750-tetrahedron cube", 5, 0.3}};
    for (const FreeFallCase& c : cases) {
        SCOPED_TRACE(c.name);
        CMaterial* m = material();
        m->youngs = 1e5;
        m->poissons = 0.25;
        m->youngsDamp = 100;
        m->youngsDampRatio = 1e-3;
        std::vector<CTet*> tets;
        if (c.cells == 0) {
            Object* o = scene->CreateObject(4, 1);
            std::vector<Node*> nodes;
            const Vec3 p[4] = {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)};
            for (const Vec3& v : p) nodes.push_back(o->AddNode(v));
            tets.push_back(static_cast<CTet*>(addPositive(o, nodes, 0, 1, 2, 3)));
        } else {
            tets = cubeBlock(c.cells, 1.0);
            ASSERT_EQ(tets.size(), 750u);
        }
        const Rot R = axisRotation(Vec3(0, 1, 1), c.angle);
        for (CTet* t : tets)
            for (CStaticNode* n : t->nodes) {
                n->position = apply(R, n->restPosition);
                n->velocity = Vec3(0, 0, 0);
            }
        const double h = 1.0 / 60;
        const Vec3 g(0, -9.81, 0);
        FilledSystem filled(tets, g, h);
        ASSERT_NE(filled.system, nullptr);
        IslandSystem* s = filled.system;
        const uint32_t n = filled.n;
        PcgStats stats;
        const double ratio = solvePCG(*s, &stats);
        EXPECT_LT(ratio, 1e-6);
        EXPECT_GE(stats.iterations, 5);
        // To the solver's tolerance: |r| < 1e-6 |b|, and A is dominated by the mass here.
        const double tol = 1e-6 * h * std::fabs(g.y);
        for (uint32_t i = 0; i < n; ++i) {
            const Vec3& v = s->x[i];
            EXPECT_NEAR(v.x, 0.0, tol);
            EXPECT_NEAR(v.y, h * g.y, tol);
            EXPECT_NEAR(v.z, 0.0, tol);
        }
        for (CTet* t : tets) t->object->RemoveTet(t);
    }
}

// The iteration forms A p from A z and the previous one, so its residual r is updated from
// products that carry earlier rounding. On stiff elastic blocks, whose systems take hundreds of
// iterations, the residual the solve reports must still be b - A x of the x it returns, to well
// within the tolerance, and that x must meet the tolerance.
TEST_F(IslandSystemTest, StiffBlockReportsTheResidualOfItsSolution) {
    struct StiffCase {
        const char* name;
        double youngs;
        double deform; // amplitude of the corner displacements
    };
    const StiffCase cases[] = {
        {"soft", 1e5, 0.02}, {"stiff", 1e8, 0.01}, {"very stiff", 1e10, 0.005}, {"rigid", 1e13, 0.001}};
    for (const StiffCase& c : cases) {
        SCOPED_TRACE(c.name);
        CMaterial* m = material();
        m->youngs = c.youngs;
        m->poissons = 0.3;
        m->density = 2400;
        m->youngsDamp = 0;
        m->youngsDampRatio = 0;
        const std::vector<CTet*> tets = cubeBlock(5, 0.1);
        Object* o = tets[0]->object;
        std::mt19937 rng(77);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (Node** p = o->NodesBegin(); p != o->NodesEnd(); ++p) {
            auto* node = static_cast<CNode*>(*p);
            const Vec3& r = node->restPosition;
            node->position = Vec3(r.x + 0.1 * c.deform * u(rng), r.y + 0.1 * c.deform * u(rng), r.z);
            node->velocity = Vec3(u(rng), u(rng), u(rng));
        }
        FilledSystem filled(tets, Vec3(0, -9.81, 0), 1.0 / 60);
        ASSERT_NE(filled.system, nullptr);
        IslandSystem* s = filled.system;
        const uint32_t n = filled.n;
        const DenseSystem d = unpackSystem(*s); // before the solve: it reuses b's storage
        PcgStats stats;
        const double ratio = solvePCG(*s, &stats);
        std::vector<double> x(size_t(3) * n);
        for (uint32_t i = 0; i < n; ++i) {
            x[3 * i] = s->x[i].x;
            x[3 * i + 1] = s->x[i].y;
            x[3 * i + 2] = s->x[i].z;
        }
        const std::vector<double> ax = denseTimes(d, x);
        double rr = 0.0, bb = 0.0;
        for (size_t i = 0; i < ax.size(); ++i) {
            rr += (d.b[i] - ax[i]) * (d.b[i] - ax[i]);
            bb += d.b[i] * d.b[i];
        }
        const double trueRatio = std::sqrt(rr / bb);
        EXPECT_LT(ratio, 1e-6);
        EXPECT_LT(trueRatio, 1.1e-6);
        EXPECT_NEAR(trueRatio, ratio, 1e-7);
        EXPECT_GE(stats.iterations, 5);
        for (CTet* t : tets) o->RemoveTet(t);
    }
}

TEST(IslandSolver, PcgMatchesDenseSolveAndReportsItsResidual) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        for (int n : {1, 7, 40}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " nodes " << n);
            const DenseSystem d = randomSpd(n, seed);
            PackedSystem p = packDense(d);
            PcgStats stats;
            const double ratio = solvePCG(*p.system, &stats);
            const std::vector<double> ref = choleskySolve(d);
            ASSERT_EQ(ref.size(), size_t(3 * n));
            double rr = 0, bb = 0;
            for (int i = 0; i < 3 * n; ++i) {
                const double xi = comp(p.system->x[i / 3], i % 3);
                EXPECT_NEAR(xi, ref[i], 1e-5 * (1 + std::fabs(ref[i])));
                double ax = 0;
                for (int k = 0; k < 3 * n; ++k) ax += d.a(i, k) * comp(p.system->x[k / 3], k % 3);
                rr += (d.b[i] - ax) * (d.b[i] - ax);
                bb += d.b[i] * d.b[i];
            }
            EXPECT_LT(ratio, 1e-6);
            EXPECT_NEAR(ratio, std::sqrt(rr / bb), 1e-9);
            EXPECT_GE(stats.iterations, 5);
            EXPECT_LE(stats.iterations, 1001);
            EXPECT_EQ(stats.numericFailures, 0);
        }
    }
}

// In a dispatch of one thread no other thread can take a posted phase: the shared solve then
// runs its passes on the owner without posting them, with the bits of the serial solve.
TEST(IslandSolver, SharedSolveOfAOneThreadDispatchPostsNothingAndKeepsTheBits) {
    for (const int n : {61, 257}) {
        SCOPED_TRACE(n);
        const DenseSystem d = randomSpd(n, uint32_t(n));
        PackedSystem serial = packDense(d);
        PackedSystem alone = packDense(d);
        PcgStats serialStats, aloneStats;
        const double serialRatio = solvePCG(*serial.system, &serialStats);
        OwnerAloneSlot owner(1);
        const double aloneRatio = solvePCGShared(*owner.slot, owner.scratch, *alone.system, &aloneStats);
        EXPECT_EQ(aloneStats.sharedPhases, 0);
        EXPECT_EQ(jobword::generation(owner.slot->readJob()), 1u); // nothing was posted
        ASSERT_GT(aloneStats.iterations, 0);
        EXPECT_EQ(aloneStats.iterations, serialStats.iterations);
        EXPECT_EQ(std::memcmp(&serialRatio, &aloneRatio, sizeof(double)), 0);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(std::memcmp(&serial.system->x[i], &alone.system->x[i], 24), 0) << i;
            ASSERT_EQ(std::memcmp(&serial.system->r[i], &alone.system->r[i], 24), 0) << i;
        }
    }
}

TEST(IslandSolver, ConvergedSystemStopsAfterTheFifthIteration) {
    DenseSystem d = randomSpd(3, 9, 0); // block diagonal: Jacobi solves each block in a few steps
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 9; ++c)
            if (r != c) d.a(r, c) = 0.0;
    PackedSystem p = packDense(d);
    PcgStats stats;
    EXPECT_LT(solvePCG(*p.system, &stats), 1e-12);
    EXPECT_EQ(stats.iterations, 5);
}

TEST(IslandSolver, ZeroRightHandSideGivesZeroAtOnce) {
    DenseSystem d = randomSpd(5, 4);
    for (double& v : d.b) v = 0.0;
    PackedSystem p = packDense(d);
    PcgStats stats;
    const double ratio = solvePCG(*p.system, &stats);
    EXPECT_EQ(ratio, 0.0);
    EXPECT_EQ(stats.iterations, 0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(p.system->x[i].x, 0.0);
        EXPECT_EQ(p.system->x[i].y, 0.0);
        EXPECT_EQ(p.system->x[i].z, 0.0);
    }
}

TEST(IslandSolver, BadDiagonalCountsNumericFailuresAndStillSolves) {
    struct DiagonalCase {
        const char* name;
        double value;
    };
    const DiagonalCase cases[] = {{"zero", 0.0}, {"negative", -3.0}, {"infinite", INFINITY}, {"nan", NAN}};
    for (const DiagonalCase& c : cases) {
        SCOPED_TRACE(c.name);
        DenseSystem d = randomSpd(4, 5);
        PackedSystem p = packDense(d);
        p.system->firstRow()->blocks()[0].at(1, 1) = c.value;
        PcgStats stats;
        solvePCG(*p.system, &stats);
        EXPECT_EQ(stats.numericFailures, 1);
        EXPECT_EQ(p.system->invDiag[0].y, 1.0);
        EXPECT_LE(stats.iterations, 1001);
    }
}

} // namespace

TEST(IslandSystemSize, LargeIslandsDoNotWrapAround) {
    // Two nodes coupled to each other: two diagonal blocks, one stored off-diagonal block and
    // its table entry, 264 bytes a node besides.
    EXPECT_EQ(systemSize(4, 2), 96u * 3 + 8u + 264u * 2 + 96);
    EXPECT_EQ(systemSize(50000000u, 20000000u), 96ull * 20000000u + 104ull * 15000000u + 264ull * 20000000u + 96);
    EXPECT_GT(systemSize(50000000u, 20000000u), 0xffffffffull);
}

// The rows a shared solve's runs hold, as the shared fill takes them: every row in exactly one
// part, in row order; one non-empty part per thread of the solve, each the home part of the
// owner or of one of the threads after it in the dispatch; none when the solve is not shared by
// runs.
struct RowSplitCase {
    int rows;
    int32_t threads;
    uint32_t owner;
    uint32_t rowsPerThread;
    uint32_t solveThreads; // 0: not shared by runs
};
constexpr RowSplitCase kRowSplits[] = {
    {200, 4, 3, 60, 3}, {200, 4, 0, 40, 4},  {200, 8, 5, 30, 6}, {200, 2, 1, 50, 2},
    {200, 1, 0, 10, 0}, {200, 4, 2, 150, 0}, {90, 4, 1, 10, 0}, // at most oneReductionRows rows
};

TEST(IslandSystemRowSplit, RunsCoverEveryRowOnceOnTheSolvesThreads) {
    constexpr uint32_t kOneReductionRowsHere = 100;
    for (const RowSplitCase& c : kRowSplits) {
        SCOPED_TRACE(::testing::Message() << c.rows << " rows, " << c.threads << " threads, owner " << c.owner);
        const PackedSystem packed = packDense(randomSpd(c.rows, 7), kOneReductionRowsHere);
        uint32_t starts[kJobParts + 1];
        const uint32_t parts =
            sharedSolveRowSplit(*packed.system, c.owner, c.threads, starts, c.rowsPerThread, kOneReductionRowsHere);
        if (c.solveThreads == 0) {
            EXPECT_EQ(parts, 0u);
            continue;
        }
        ASSERT_GE(parts, 1u);
        ASSERT_LE(parts, kJobParts);
        EXPECT_EQ(starts[0], 0u);
        EXPECT_EQ(starts[parts], uint32_t(c.rows));
        uint32_t filled = 0;
        for (uint32_t p = 0; p < parts; ++p) {
            EXPECT_LE(starts[p], starts[p + 1]) << p;
            if (starts[p] == starts[p + 1]) continue;
            ++filled;
            bool home = false;
            for (uint32_t i = 0; i < c.solveThreads; ++i) home |= (c.owner + i) % uint32_t(c.threads) % kJobParts == p;
            EXPECT_TRUE(home) << p;
        }
        EXPECT_EQ(filled, c.solveThreads);
    }
}

// The runs of a shared one-reduction solve follow their threads' measured speeds: each run's
// share of the cost goes with its speed (cost over busy time), at whole blocks and at least one
// a run; runs that are about as fast as one another stay as they are.
struct RunSpeedCase {
    const char* what;
    uint32_t runs;
    uint32_t blocks[kJobParts + 1]; // the runs' first blocks, then the blocks' count
    int64_t busy[kJobParts];        // each run's busy time, ns
    bool moves;
    uint32_t moved[kJobParts + 1];
};
constexpr RunSpeedCase kRunSpeeds[] = {
    {"equal speeds", 3, {0, 8, 16, 24}, {800, 800, 800}, false, {0, 8, 16, 24}},
    {"within the margin", 3, {0, 8, 16, 24}, {800, 830, 800}, false, {0, 8, 16, 24}},
    {"one thread half as fast", 3, {0, 8, 16, 24}, {800, 1600, 800}, true, {0, 10, 14, 24}},
    {"one thread holds two runs", 3, {0, 8, 16, 24}, {1600, 800, 1600}, true, {0, 6, 18, 24}},
    {"a stalled thread keeps one block", 2, {0, 12, 24}, {1000000, 100}, true, {0, 1, 24}},
    {"no time measured", 2, {0, 12, 24}, {0, 100}, false, {0, 12, 24}},
};

TEST(ReductionRuns, FollowTheirThreadsSpeeds) {
    uint32_t cost[kReductionBlocks];
    std::fill(cost, cost + kReductionBlocks, 100u);
    for (const RunSpeedCase& c : kRunSpeeds) {
        uint32_t blocks[kJobParts + 1];
        std::copy(c.blocks, c.blocks + c.runs + 1, blocks);
        EXPECT_EQ(followRunSpeeds(cost, c.runs, c.busy, blocks), c.moves) << c.what;
        for (uint32_t r = 0; r <= c.runs; ++r) EXPECT_EQ(blocks[r], c.moved[r]) << c.what << ", run " << r;
    }
}
