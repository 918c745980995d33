// Test helpers for island systems: dense matrices packed into the engine's row format and back,
// seeded random SPD systems, and a dense Cholesky solve as the reference.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "solve/islandSystem.h"

struct DenseSystem {
    int n = 0;             // nodes; the matrix is 3n x 3n
    std::vector<double> A; // row-major
    std::vector<double> b;
    std::vector<double> x0; // start of the iteration
    double& a(int r, int c) { return A[size_t(r) * 3 * n + c]; }
    double a(int r, int c) const { return A[size_t(r) * 3 * n + c]; }
};

struct AlignedDelete {
    void operator()(uint8_t* p) const { ::operator delete(p, std::align_val_t(64)); }
};
using SystemStorage = std::unique_ptr<uint8_t, AlignedDelete>;

inline SystemStorage allocateSystemStorage(size_t bytes) {
    auto* p = static_cast<uint8_t*>(::operator new(bytes, std::align_val_t(64)));
    std::memset(p, 0xcd, bytes); // garbage, so that nothing relies on zeroed memory
    return SystemStorage(p);
}

// Packs the symmetric d into rows the way the engine lays them out: block (i, j) is in the
// pattern when it or block (j, i) has a non-zero entry, or i == j; a row stores the diagonal
// block and the blocks of later columns, and reads the earlier ones transposed. Room for the
// shared solve's tables.
struct PackedSystem {
    SystemStorage storage;
    IslandSystem* system = nullptr;
};

// oneReductionRows: room for the one-reduction iteration's tables above that many rows.
inline PackedSystem packDense(const DenseSystem& d, uint32_t oneReductionRows = kOneReductionRows) {
    const int n = d.n;
    uint32_t entries = 0;
    std::vector<std::vector<int>> cols(n);
    std::vector<uint32_t> earlier(n, 0);
    for (int i = 0; i < n; ++i) {
        cols[i].push_back(i);
        for (int j = 0; j < n; ++j) {
            if (j == i) continue;
            bool nz = false;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    nz = nz || d.a(3 * i + r, 3 * j + c) != 0.0 || d.a(3 * j + c, 3 * i + r) != 0.0;
            if (!nz) continue;
            ++entries;
            if (j > i)
                cols[i].push_back(j);
            else
                ++earlier[i];
        }
        ++entries;
    }
    const uint32_t size = uint32_t(systemSize(entries, uint32_t(n)) + oneReductionBytes(uint32_t(n), oneReductionRows));
    PackedSystem out;
    out.storage = allocateSystemStorage(size);
    IslandSystem* s = initSystem(out.storage.get(), n, size);
    auto* first = reinterpret_cast<SystemRow*>(s->rowEnd);
    auto* row = first;
    for (int i = 0; i < n; ++i) {
        std::memset(static_cast<void*>(row), 0, sizeof *row);
        row->ownOffset = uint32_t(32 * i);
        row->storedBlocks = uint32_t(cols[i].size());
        row->transposedBlocks = earlier[i];
        row->rowBytes = uint32_t(kSystemRowHeaderBytes + kSystemBlockBytes * cols[i].size() +
                                 (sizeof(TransposedBlock) * earlier[i] + 31) / 32 * 32);
        SystemBlock* block = row->blocks();
        for (size_t k = 0; k < cols[i].size(); ++k) {
            const int j = cols[i][k];
            std::memset(static_cast<void*>(&block[k]), 0, sizeof(SystemBlock));
            block[k].setColumn(uint32_t(32 * j));
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) block[k].at(r, c) = d.a(3 * i + r, 3 * j + c);
        }
        s->b[i] = Vec3(d.b[3 * i], d.b[3 * i + 1], d.b[3 * i + 2]);
        s->x[i] = Vec3(d.x0[3 * i], d.x0[3 * i + 1], d.x0[3 * i + 2]);
        row = row->next();
    }
    if (!linkTransposedBlocks(*s, first, reinterpret_cast<uint8_t*>(row))) return out;
    s->rowCount = n;
    s->rowEnd = reinterpret_cast<uint8_t*>(row);
    out.system = s;
    return out;
}

// The matrix and right-hand side held by a system, indexed by the rows' own offsets: each
// stored block off the diagonal stands for itself and its transpose.
inline DenseSystem unpackSystem(const IslandSystem& s) {
    DenseSystem d;
    d.n = s.rowCount;
    d.A.assign(size_t(9) * d.n * d.n, 0.0);
    d.b.assign(size_t(3) * d.n, 0.0);
    const SystemRow* row = s.firstRow();
    for (int k = 0; k < s.rowCount; ++k, row = row->next()) {
        const int i = int(row->ownOffset / 32);
        for (uint32_t e = 0; e < row->blockCount(); ++e) {
            const SystemBlock& B = row->blocks()[e];
            const int j = int(B.column() / 32);
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) {
                    d.a(3 * i + r, 3 * j + c) += B.at(r, c);
                    if (j != i) d.a(3 * j + c, 3 * i + r) += B.at(r, c);
                }
        }
        const Vec3& b = s.b[i];
        d.b[3 * i] = b.x;
        d.b[3 * i + 1] = b.y;
        d.b[3 * i + 2] = b.z;
    }
    return d;
}

// d.A times the vector v (3 n entries).
inline std::vector<double> denseTimes(const DenseSystem& d, const std::vector<double>& v) {
    std::vector<double> out(size_t(3) * d.n, 0.0);
    for (int r = 0; r < 3 * d.n; ++r)
        for (int c = 0; c < 3 * d.n; ++c) out[r] += d.a(r, c) * v[c];
    return out;
}

// Every row's table of transposed blocks names, in the order of the rows, each earlier row that
// stores a block of this row's column, and nothing else. Returns the failures as text (empty
// when there are none).
inline std::string checkTransposedTables(const IslandSystem& s) {
    std::vector<std::vector<const SystemBlock*>> storedIn(size_t(s.rowCount)); // per column row
    std::vector<std::vector<uint32_t>> storedBy(size_t(s.rowCount));
    const SystemRow* row = s.firstRow();
    for (int32_t k = 0; k < s.rowCount; ++k, row = row->next())
        for (uint32_t e = 0; e < row->blockCount(); ++e) {
            const uint32_t column = row->blocks()[e].column();
            if (column == row->ownOffset) continue;
            if (column < row->ownOffset) return "a row stores a block of an earlier column";
            storedIn[column / 32].push_back(&row->blocks()[e]);
            storedBy[column / 32].push_back(row->ownOffset);
        }
    row = s.firstRow();
    for (int32_t k = 0; k < s.rowCount; ++k, row = row->next()) {
        const uint32_t i = row->ownOffset / 32;
        if (row->transposedBlocks != storedIn[i].size()) return "row " + std::to_string(i) + ": table size";
        for (uint32_t t = 0; t < row->transposedBlocks; ++t) {
            const TransposedBlock& entry = row->transposed()[t];
            if (&row->transposedBlock(entry) != storedIn[i][t] || entry.offset != storedBy[i][t])
                return "row " + std::to_string(i) + ": entry " + std::to_string(t);
        }
    }
    return {};
}

// In-place Cholesky factor of a symmetric matrix; false when it is not positive definite.
inline bool cholesky(std::vector<double>& L, int m) {
    for (int j = 0; j < m; ++j) {
        double s = L[size_t(j) * m + j];
        for (int k = 0; k < j; ++k) s -= L[size_t(j) * m + k] * L[size_t(j) * m + k];
        if (!(s > 0.0)) return false;
        L[size_t(j) * m + j] = std::sqrt(s);
        for (int i = j + 1; i < m; ++i) {
            double t = L[size_t(i) * m + j];
            for (int k = 0; k < j; ++k) t -= L[size_t(i) * m + k] * L[size_t(j) * m + k];
            L[size_t(i) * m + j] = t / L[size_t(j) * m + j];
        }
    }
    return true;
}

inline std::vector<double> choleskySolve(const DenseSystem& d) {
    const int m = 3 * d.n;
    std::vector<double> L = d.A;
    if (!cholesky(L, m)) return {};
    std::vector<double> y(m);
    for (int i = 0; i < m; ++i) {
        double s = d.b[i];
        for (int k = 0; k < i; ++k) s -= L[size_t(i) * m + k] * y[k];
        y[i] = s / L[size_t(i) * m + i];
    }
    std::vector<double> x(m);
    for (int i = m - 1; i >= 0; --i) {
        double s = y[i];
        for (int k = i + 1; k < m; ++k) s -= L[size_t(k) * m + i] * x[k];
        x[i] = s / L[size_t(i) * m + i];
    }
    return x;
}

// A seeded, diagonally dominant SPD system of n nodes where each node couples to a few others.
inline DenseSystem randomSpd(int n, uint32_t seed, int couplings = 3) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> pick(0, n - 1);
    DenseSystem d;
    d.n = n;
    d.A.assign(size_t(9) * n * n, 0.0);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < couplings; ++k) {
            const int j = pick(rng);
            if (j == i) continue;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) {
                    const double v = 0.3 * u(rng);
                    d.a(3 * i + r, 3 * j + c) += v;
                    d.a(3 * j + c, 3 * i + r) += v;
                }
        }
    for (int r = 0; r < 3 * n; ++r) {
        double s = 0.0;
        for (int c = 0; c < 3 * n; ++c) s += std::fabs(d.a(r, c));
        d.a(r, r) = s + 1.0 + 0.5 * (u(rng) + 1.0);
    }
    d.b.resize(size_t(3) * n);
    d.x0.resize(size_t(3) * n);
    for (auto& v : d.b) v = u(rng);
    for (auto& v : d.x0) v = 0.1 * u(rng);
    return d;
}
