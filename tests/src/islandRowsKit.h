// Test helper: the system description of one island (free nodes in order, sparsity pattern,
// tet records, solver data, lumped masses, rotations) built from scratch for a set of
// tetrahedra, the way the island initialisation lays it out, so the fill can be tested alone.
#pragma once

#include <algorithm>
#include <vector>

#include "scene/CMaterial.h"
#include "scene/CNode.h"
#include "scene/CTet.h"
#include "core/engineMemory.h"
#include "solve/islandSystem.h"
#include "scene/tetModel.h"

// Build runs first; entryCount() then sizes the storage and view() hands the layout to the fill.
// The kit borrows nodes and tetrahedra, but build writes to them: masses, rotations, neighbour
// lists and solver data.
struct IslandRowsKit {
    std::vector<CStaticNode*> nodes; // nodes with a row, in system order (all CNode)
    std::vector<uint32_t> pattern;
    std::vector<IslandTetRecord> records;
    std::vector<TetRecordSpan> spans; // one per kTetRecordGroup records

    // Fixed and frozen nodes are no unknowns of the system: their velocity is given, so they get
    // no row or column.
    static bool hasRow(const CStaticNode* n) { return !(n->flags & (kNodeFixed | kNodeFrozen)); }

    // A node's position in the list is its row number. -1 covers both a node without a row and one
    // outside the tetrahedra passed to build.
    int indexOf(const CStaticNode* n) const {
        auto it = std::find(nodes.begin(), nodes.end(), n);
        return it == nodes.end() ? -1 : int(it - nodes.begin());
    }

    // Prepares every tetrahedron (rest data, stiffness, rotation at the current positions, mass)
    // and lays out the description.
    void build(const std::vector<CTet*>& tets) {
        nodes.clear();
        pattern.clear();
        records.clear();
        spans.clear();
        // Cleared in a pass of its own because corners are shared: clearing inside the next loop
        // would wipe what earlier tetrahedra had added.
        for (CTet* t : tets)
            for (CStaticNode* n : t->nodes) static_cast<CNode*>(n)->mass = 0.0;
        for (CTet* t : tets) {
            t->computeRestInverse();
            // Allocated once per tetrahedron, so a second build reuses the block.
            if (!t->solverData) t->solverData = engineAlloc(sizeof(TetSolverData), 16, "TetSolverData");
            auto* sd = static_cast<TetSolverData*>(t->solverData);
            computeStiffness(t->material->youngs, t->material->poissons, *sd);
            const Vec3 x[4] = {t->nodes[0]->position, t->nodes[1]->position, t->nodes[2]->position,
                               t->nodes[3]->position};
            t->updateRotation(x);
            t->mass = t->material->density * t->restVolume;
            for (CStaticNode* n : t->nodes) {
                // Each corner takes a quarter, with or without a row: restVolume 1/6 at density 3
                // gives mass 0.5, so 0.125 a corner.
                static_cast<CNode*>(n)->mass += 0.25 * t->mass;
                // First appearance in the tetrahedra sets the row order. All rows must be numbered
                // before the passes below look up columns.
                if (hasRow(n) && indexOf(n) < 0) nodes.push_back(n);
            }
        }
        for (CStaticNode* sn : nodes) {
            auto* n = static_cast<CNode*>(sn);
            n->rebuildNeighbours();
            std::vector<uint32_t> entries;
            for (Node* m : n->neighbours) {
                const int k = indexOf(static_cast<CStaticNode*>(m));
                // Columns are byte offsets at 32 bytes a node, so row 3 is 96. Neighbours reached
                // only through tetrahedra not passed in are dropped.
                if (hasRow(static_cast<CStaticNode*>(m)) && k >= 0) entries.push_back(uint32_t(32 * k));
            }
            // The leading word is the record's length in bytes, itself included: 4 entries give
            // 20.
            pattern.push_back(uint32_t(4 + 4 * entries.size()));
            pattern.insert(pattern.end(), entries.begin(), entries.end());
        }
        for (CTet* t : tets) {
            // Zeroed, so pairs with a rowless corner keep slot 0; stored blocks count from 1, the
            // diagonal.
            IslandTetRecord rec{};
            rec.tet = t;
            for (int i = 0; i < 4; ++i) {
                if (!hasRow(t->nodes[i])) continue;
                auto* ni = static_cast<CNode*>(t->nodes[i]);
                for (int j = 0; j < 4; ++j) {
                    if (!hasRow(t->nodes[j])) continue;
                    if (i == j) {
                        rec.blockSlot[i][j] = 1;
                        continue;
                    }
                    // The row stores the columns at or after it; earlier ones are transposed.
                    const int own = indexOf(ni);
                    if (indexOf(t->nodes[j]) < own) {
                        rec.blockSlot[i][j] = IslandTetRecord::kTransposedSlot;
                        continue;
                    }
                    // Counts the stored columns ahead of this one in neighbour order, the order
                    // the pattern was written in. For row 2 with neighbours 2, 0, 5, 7, column 7
                    // passes 2 and 5 and skips 0, giving slot 3.
                    int m = 0;
                    for (Node* nb : ni->neighbours) {
                        if (nb == t->nodes[j]) break;
                        auto* other = static_cast<CStaticNode*>(nb);
                        if (hasRow(other) && indexOf(other) >= own) ++m;
                    }
                    rec.blockSlot[i][j] = uint16_t(m + 1);
                }
            }
            // Taken before the push, so it is the index this record is about to get.
            static_cast<TetSolverData*>(t->solverData)->tetRecordIndex = int32_t(records.size());
            records.push_back(rec);
        }
        for (size_t first = 0; first < records.size(); first += kTetRecordGroup)
            spans.push_back(tetRecordSpan(records.data() + first,
                                          records.data() + std::min(records.size(), first + kTetRecordGroup),
                                          [&](const CStaticNode* n) { return uint32_t(indexOf(n)); }));
    }

    uint32_t entryCount() const {
        // Steps from record to record: a leading word of 20 means 4 entries and a stride of 5
        // words. A coupling between two rows counts once from each side.
        uint32_t e = 0;
        for (size_t k = 0; k < pattern.size(); k += 1 + (pattern[k] - 4) / 4) e += (pattern[k] - 4) / 4;
        return e;
    }

    // The view points into the kit's vectors, so the kit must outlive it, and another build makes
    // it stale.
    IslandRowsView view() const {
        IslandRowsView v;
        v.nodes = nodes.data();
        v.numNodes = uint32_t(nodes.size());
        v.pattern = pattern.data();
        v.tetRecords = records.data();
        v.tetRecordsEnd = records.data() + records.size();
        v.tetRecordSpans = spans.data();
        return v;
    }
};
