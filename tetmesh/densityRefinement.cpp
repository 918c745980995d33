// Density refinement: the tetrahedra meeting a density region leave the mesh group by group;
// each group's hole (its subcage) is filled by a second netgen pass at the finer element size
// and the new nodes and tetrahedra are spliced in.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include "StreamCapture.h"
#include "TetMeshRun.h"
#include "anisotropicMap.h"
#include "convexOverlap.h"
#include "densityRegions.h"

namespace tetmesh {

namespace {

// Shared by all runs: refineDensityRegions clears it, secondPass adds the netgen time of each
// group, and lastRefinementTiming returns what the latest run left.
RefinementTiming lastTiming{};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using Node = TetMeshGen::Node;
using Tet = TetMeshGen::Tet;
using Face = TetMeshGen::Face;
using SubcageFace = TetMeshGen::SubcageFace;

// Three meshing-space positions, compared lexicographically.
int compareTriple(const double* const a[3], const double* const b[3]) {
    // Corner by corner, then x, y, z within a corner, so the same triangle compares equal only
    // when both triples list their corners in the same order. No rounding takes place.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 3; ++i) {
            if (a[c][i] < b[c][i]) return -1;
            if (a[c][i] > b[c][i]) return 1;
        }
    return 0;
}

// A box holds min and max by turns for x, y and z. The comparisons are strict, so boxes that only
// share a face count as apart: [0, 1] against [1, 2] passes 0 < 2 but fails 1 < 1.
bool boxesOverlap(const double* a, const double* b) {
    for (int k = 0; k < 3; ++k)
        if (!(a[2 * k] < b[2 * k + 1] && b[2 * k] < a[2 * k + 1])) return false;
    return true;
}

void putSubcageList(TetMeshGen* gen, SubcageFace*& head, SubcageFace*& tail) {
    for (SubcageFace* f = head; f;) {
        SubcageFace* next = f->next;
        gen->subcageFacePool.put(f);
        f = next;
    }
    head = tail = nullptr;
}

// Input triangles in the order of their sorted meshing-space corners, for exact lookup.
bool sortInputTriangles(TetMeshRun& run) {
    if (run.triangleOrder || run.numInputTriangles == 0) return true;
    run.triangleOrder = static_cast<int32_t*>(std::malloc(size_t(run.numInputTriangles) * sizeof(int32_t)));
    if (!run.triangleOrder) {
        run.gen->message.set("ERROR: genTetMesh(): malloc(%lu) failed",
                             static_cast<unsigned long>(size_t(run.numInputTriangles) * sizeof(int32_t)));
        run.gen->log();
        return false;
    }
    for (int32_t i = 0; i < run.numInputTriangles; ++i) run.triangleOrder[i] = i;
    const double** copies = run.triangleCopies;
    // Each triangleCopies entry points to six doubles of one input point, model position first, so
    // + 3 picks the meshing-space one. meshSurface has already sorted the three corners with
    // lexLess.
    auto meshPos = [&](int32_t t, int c) { return copies[3 * size_t(t) + c] + 3; };
    std::stable_sort(run.triangleOrder, run.triangleOrder + run.numInputTriangles, [&](int32_t a, int32_t b) {
        const double* pa[3] = {meshPos(a, 0), meshPos(a, 1), meshPos(a, 2)};
        const double* pb[3] = {meshPos(b, 0), meshPos(b, 1), meshPos(b, 2)};
        return compareTriple(pa, pb) < 0;
    });
    return true;
}

// Whether three nodes, sorted by meshing-space position, stand exactly on an input triangle.
bool onInputSurface(const TetMeshRun& run, const Node* const sorted[3]) {
    const double* key[3] = {sorted[0]->meshPos, sorted[1]->meshPos, sorted[2]->meshPos};
    const int32_t* first = run.triangleOrder;
    const int32_t* last = run.triangleOrder + run.numInputTriangles;
    // The searched value 0 is a dummy that the comparison ignores; the real key is captured. The
    // result is the first triangle not below the key, possibly a different one, hence the equality
    // test at the end.
    const int32_t* it = std::lower_bound(first, last, 0, [&](int32_t t, int) {
        const double* p[3] = {run.triangleCopies[3 * size_t(t)] + 3, run.triangleCopies[3 * size_t(t) + 1] + 3,
                              run.triangleCopies[3 * size_t(t) + 2] + 3};
        return compareTriple(p, key) < 0;
    });
    if (it == last) return false;
    const double* p[3] = {run.triangleCopies[3 * size_t(*it)] + 3, run.triangleCopies[3 * size_t(*it) + 1] + 3,
                          run.triangleCopies[3 * size_t(*it) + 2] + 3};
    return compareTriple(p, key) == 0;
}

// R3.1: tetrahedra meeting a part of the region leave the main list for the removed list.
void removeTouched(TetMeshRun& run, TetMeshGen::DensityRegion* region) {
    // One hit with any part is enough: the tetrahedron then leaves the main list and later parts
    // no longer see it. Tetrahedra made for earlier regions wait in newTetHead and are not tested
    // here.
    for (TetMeshGen::ConvexDensityRegion* part = region->first; part; part = part->next) {
        for (Tet* tet = run.tetHead; tet;) {
            Tet* next = tet->next;
            if (boxesOverlap(part->box, tet->box) && gjkIntersect(run.gen, part, nullptr, tet)) {
                unlinkFromList(run.tetHead, run.tetTail, tet);
                appendToList(run.removedHead, run.removedTail, tet);
                --run.numTets;
            }
            tet = next;
        }
    }
}

// R3.2-3: neighbours among the removed tetrahedra through their shared faces.
bool matchNeighbours(TetMeshRun& run) {
    TetMeshGen* gen = run.gen;
    for (Face* f = run.faceList; f;) {
        Face* next = f->next;
        gen->facePool.put(f);
        f = next;
    }
    run.faceList = nullptr;
    std::map<std::array<Node*, 3>, Face*, std::less<>> open;
    for (Tet* tet = run.removedHead; tet; tet = tet->next) {
        // index is scratch here: it tells which corner a node is once the sort has moved it. Nodes
        // are shared, so it holds for the current tetrahedron only.
        for (int c = 0; c < 4; ++c) tet->corners[c]->index = c;
        Node* s[4] = {tet->corners[0], tet->corners[1], tet->corners[2], tet->corners[3]};
        // Sorting by address gives a shared face the same key from both sides, whatever the corner
        // order of each tetrahedron. Leaving out s[k] yields the face opposite that node: with
        // sorted nodes a, b, c, d and k = 1 the key is {a, c, d}, and the neighbour goes into the
        // slot of b's corner.
        std::sort(s, s + 4, std::less<Node*>());
        for (int k = 0; k < 4; ++k) {
            std::array<Node*, 3> key;
            for (int i = 0, j = 0; i < 4; ++i)
                if (i != k) key[j++] = s[i];
            const int32_t corner = s[k]->index;
            auto found = open.find(key);
            if (found != open.end()) {
                Face* face = found->second;
                tet->neighbours[corner] = face->tet;
                face->tet->neighbours[face->corner] = tet;
            } else {
                // First sight of this face: tetrahedron and opposite corner are recorded so that a
                // second one can set both links. Without a partner the slot is not written, and
                // buildSubcage takes a null slot for an outer face.
                Face* face = gen->getFace();
                if (!face) return false;
                face->tet = tet;
                face->corner = corner;
                for (int i = 0; i < 3; ++i) face->nodes[i] = key[i];
                face->next = run.faceList;
                run.faceList = face;
                open.emplace(key, face);
            }
        }
    }
    return true;
}

// G1: the first removed tetrahedron and everything face-connected to it.
void takeGroup(TetMeshRun& run) {
    const int32_t stamp = ++run.groupCounter;
    Tet* first = run.removedHead;
    unlinkFromList(run.removedHead, run.removedTail, first);
    appendToList(run.groupHead, run.groupTail, first);
    first->groupStamp = stamp;
    // The group list doubles as the work queue: neighbours are appended behind the current member,
    // so this loop reaches them too and ends when no new one turns up. Stamping on entry keeps a
    // tetrahedron with several neighbours in the group from being moved twice.
    for (Tet* member = run.groupHead; member; member = member->next) {
        for (Tet* n : member->neighbours) {
            if (!n || n->groupStamp == stamp) continue;
            unlinkFromList(run.removedHead, run.removedTail, n);
            appendToList(run.groupHead, run.groupTail, n);
            n->groupStamp = stamp;
        }
    }
}

// G3: the group's outer faces, oriented outward, sorted into surface and interface lists.
bool buildSubcage(TetMeshRun& run) {
    // Row c holds the face opposite corner c, so it matches neighbours[c]. The order within a row
    // sets the winding; swapping two entries would turn that face inside out.
    static constexpr int kFaceCorners[4][3] = {{3, 2, 1}, {2, 3, 0}, {1, 0, 3}, {0, 1, 2}};
    for (Tet* member = run.groupHead; member; member = member->next) {
        for (int c = 0; c < 4; ++c) {
            if (member->neighbours[c]) continue;
            SubcageFace* face = run.gen->getSubcageFace();
            if (!face) return false;
            for (int i = 0; i < 3; ++i) {
                face->nodes[i] = member->corners[kFaceCorners[c][i]];
                face->nodes[i]->mark = run.generation;
            }
            // Only this copy is sorted, because face->nodes must keep its winding. The order has
            // to be the one meshSurface gave the input triangles, or the exact lookup would miss.
            const Node* sorted[3] = {face->nodes[0], face->nodes[1], face->nodes[2]};
            std::sort(sorted, sorted + 3, [](const Node* a, const Node* b) { return lexLess(a->meshPos, b->meshPos); });
            if (onInputSurface(run, sorted))
                appendToList(run.surfaceHead, run.surfaceTail, face);
            else
                appendToList(run.interfaceHead, run.interfaceTail, face);
        }
    }
    return true;
}

// G4: nodes inside the group and the group's tetrahedra go back to their pools.
void dropGroupInterior(TetMeshRun& run) {
    TetMeshGen* gen = run.gen;
    for (Tet* member = run.groupHead; member; member = member->next) {
        for (Node* node : member->corners) {
            // buildSubcage marked the nodes of the outer faces; an unmarked one is used by this
            // group's tetrahedra alone and can go. Marking it now keeps other members that share
            // it from unlinking it again.
            if (node->mark == run.generation) continue;
            node->mark = run.generation;
            unlinkFromList(run.nodeHead, run.nodeTail, node);
            gen->nodePool.put(node);
            --run.numNodes;
        }
    }
    for (Tet* member = run.groupHead; member;) {
        Tet* next = member->next;
        gen->tetPool.put(member);
        member = next;
    }
    run.groupHead = run.groupTail = nullptr;
}

// G7-G8: fill the subcage with a second pass on this thread and splice its result in.
bool secondPass(TetMeshRun& run) {
    TetMeshGen* gen = run.gen;
    ngDeleteMesh(run.mesh);
    run.mesh = nullptr;
    ngInit();
    run.mesh = ngNewMesh();
    // A new generation makes the marks from buildSubcage stale, so each node gets its number and
    // its place in the vertex chain once, at its first face.
    const int32_t generation = ++run.generation;
    concatenateLists(run.interfaceHead, run.interfaceTail, run.surfaceHead, run.surfaceTail);
    run.polygonVertices = nullptr;
    Node* polygonTail = nullptr;
    int32_t number = 0;
    for (SubcageFace* face = run.interfaceHead; face; face = face->next) {
        int32_t numbers[3];
        for (int i = 0; i < 3; ++i) {
            Node* node = face->nodes[i];
            if (node->mark != generation) {
                node->mark = generation;
                // Numbers start at 1 and follow the order of the ngAddPoint calls. Faces A B C and
                // C B D become 1 2 3 and 3 2 4, with four points added.
                node->index = ++number;
                node->vertexLink = nullptr;
                if (polygonTail)
                    polygonTail->vertexLink = node;
                else
                    run.polygonVertices = node;
                polygonTail = node;
                ngAddPoint(run.mesh, node->meshPos);
            }
            numbers[i] = node->index;
        }
        ngAddTriangle(run.mesh, numbers);
    }
    const auto netgenStart = std::chrono::steady_clock::now();
    {
        // Silenced like the first pass: netgen's reports (a "BFGS update error" per failed
        // smoothing step on some surfaces) go to the tool's log, not the console.
        StreamCapture capture;
        ngGenerateVolumeMesh(run.mesh, run.params);
        appendLinesToLog(run.gen->logFile, kNetgenLogPrefix, capture.takeLines());
    }
    lastTiming.netgenSeconds += secondsSince(netgenStart);

    const int32_t np = ngNumPoints(run.mesh);
    if (!resetNodeTable(run, np)) return false;
    // Subcage vertices are recognised by exact position, so the new tetrahedra attach to the nodes
    // that the surrounding mesh already uses; other positions become new nodes.
    const NodesByPosition given = polygonVerticesByPosition(run);
    for (int32_t i = 1; i <= np; ++i) {
        double q[3];
        ngGetPoint(run.mesh, i, q);
        bool fresh;
        run.nodeTable[i - 1] = nodeAt(run, given, q, &fresh);
        if (!run.nodeTable[i - 1]) return false;
    }
    const int32_t ne = ngNumTets(run.mesh);
    for (int32_t i = 1; i <= ne; ++i) {
        int32_t corners[4];
        ngGetTet(run.mesh, i, corners);
        Tet* tet = gen->getTet();
        if (!tet) return false;
        for (int c = 0; c < 4; ++c) {
            // The number is checked before it indexes the table, where point 1 is entry 0.
            // Anything outside 1 to np gives null and fails the run.
            tet->corners[c] = corners[c] >= 1 && corners[c] <= np ? run.nodeTable[corners[c] - 1] : nullptr;
            if (!tet->corners[c]) {
                gen->message.set("INTERNAL ERROR: genTetMesh(): element %d refers to unknown point %d", i, corners[c]);
                gen->log();
                return false;
            }
        }
        appendToList(run.newTetHead, run.newTetTail, tet);
        ++run.numTets;
    }
    return true;
}

int refineRegions(TetMeshRun& run) {
    TetMeshGen* gen = run.gen;
    if (!sortInputTriangles(run)) return -1;
    for (TetMeshGen::DensityRegion* region = gen->densityRegions; region; region = region->next) {
        // The largest scale among the parts applies to the whole region. It is worked out per run,
        // since registration stores a scale on the part only.
        region->scale = 0.0;
        for (TetMeshGen::ConvexDensityRegion* part = region->first; part; part = part->next)
            if (part->scale > region->scale) region->scale = part->scale;
    }
    for (Tet* tet = run.tetHead; tet; tet = tet->next) computeTetBox(tet);

    for (TetMeshGen::DensityRegion* region = gen->densityRegions; region; region = region->next) {
        if (region->scale == 1.0) continue;
        removeTouched(run, region);
        if (!matchNeighbours(run)) return -1;
        while (run.removedHead) {
            takeGroup(run);
            putSubcageList(gen, run.surfaceHead, run.surfaceTail);
            putSubcageList(gen, run.interfaceHead, run.interfaceTail);
            for (TetMeshGen::Edge* e = run.edgeHead; e;) {
                TetMeshGen::Edge* next = e->next;
                gen->edgePool.put(e);
                e = next;
            }
            run.edgeHead = run.edgeTail = nullptr;
            // dropGroupInterior recognises outer nodes by this number, so it must rise before
            // buildSubcage marks them and stay unchanged until the drop is done.
            ++run.generation;
            if (!buildSubcage(run)) return -1;
            dropGroupInterior(run);
            // The scale acts on density, so the edge length follows its cube root: maxh 3 and
            // scale 27 give 3 / 3 = 1, scale 0.125 gives 3 / 0.5 = 6. run.maxh stays as given, so
            // each region starts from the caller's size.
            const double elementSize = run.maxh / cubeRoot(region->scale);
            run.params.maxh = elementSize;
            if (retriangulateSubcage(run, elementSize) != 0) return -1;
            if (!secondPass(run)) return -1;
        }
    }
    concatenateLists(run.tetHead, run.tetTail, run.newTetHead, run.newTetTail);
    return 0;
}

} // namespace

RefinementTiming lastRefinementTiming() { return lastTiming; }

// On failure *array still points to the old, valid block, which its owner frees as usual. bytes
// should be above 0, as realloc to 0 bytes may return null.
bool reallocLogged(TetMeshGen* gen, void** array, size_t bytes) {
    void* grown = std::realloc(*array, bytes);
    if (!grown) {
        gen->message.set("ERROR: genTetMesh(): realloc(%p, %lu) failed", *array, static_cast<unsigned long>(bytes));
        gen->log();
        return false;
    }
    *array = grown;
    return true;
}

// The table only grows, and it is cleared to its full length: with 500 entries and a length of 120
// all 500 become null, so no pointer to a node already back in the pool stays behind.
bool resetNodeTable(TetMeshRun& run, int32_t length) {
    if (run.nodeTableLength < length) {
        if (!reallocLogged(run.gen, reinterpret_cast<void**>(&run.nodeTable), size_t(length) * sizeof(Node*)))
            return false;
        run.nodeTableLength = length;
    }
    std::fill(run.nodeTable, run.nodeTable + run.nodeTableLength, nullptr);
    return true;
}

// Follows the vertexLink chain, which must be complete by now. If two vertices share a position,
// the first in the chain is kept.
NodesByPosition polygonVerticesByPosition(const TetMeshRun& run) {
    NodesByPosition given;
    for (Node* node = run.polygonVertices; node; node = node->vertexLink)
        given.emplace(std::array<double, 3>{node->meshPos[0], node->meshPos[1], node->meshPos[2]}, node);
    return given;
}

// A node made here is not entered into given, so a second query at the same new position makes
// another node. When getNode fails the result is null and *fresh is still true.
Node* nodeAt(TetMeshRun& run, const NodesByPosition& given, const double q[3], bool* fresh) {
    auto found = given.find({q[0], q[1], q[2]});
    *fresh = found == given.end();
    if (!*fresh) return found->second;
    Node* node = run.gen->getNode();
    if (!node) return nullptr;
    std::memcpy(node->meshPos, q, 3 * sizeof(double));
    if (run.identityMap)
        std::memcpy(node->modelPos, q, 3 * sizeof(double));
    else
        transformPoint(run.forward, q, node->modelPos);
    appendToList(run.nodeHead, run.nodeTail, node);
    ++run.numNodes;
    return node;
}

int refineDensityRegions(TetMeshRun& run) {
    // Cleared first and totalled whatever the result, so a failed run reports its own times.
    lastTiming = {};
    const auto start = std::chrono::steady_clock::now();
    const int result = refineRegions(run);
    lastTiming.totalSeconds = secondsSince(start);
    return result;
}

} // namespace tetmesh
