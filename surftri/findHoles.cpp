// Polygon loops and hole finding: splits every polygon's edges into loops, puts each loop in
// chain order, picks the outer loop and gives every other loop a hole point.
#include "CsurftriWorker.h"

#include <cmath>
#include <algorithm>
#include <cstdint>

using W = Csurftri::worker;

namespace {

// Union-find on a parent array where a negative entry marks a root.
int findRoot(ScratchVector<int>& parent, int i) {
    int root = i;
    while (parent[root] >= 0) root = parent[root];
    while (parent[i] >= 0) {
        const int next = parent[i];
        parent[i] = root;
        i = next;
    }
    return root;
}

int unite(ScratchVector<int>& parent, int a, int b) {
    if (a == b) return b;
    const int ra = findRoot(parent, a);
    const int rb = findRoot(parent, b);
    if (ra != rb) parent[ra] = rb;
    return rb;
}

} // namespace

// Puts the loop's edges in chain order. Loops that are not simple cycles (a vertex on more than
// two of the loop's edges, or an open chain) are refused: the walk would leave edges out or
// never come back to its start.
int W::chainLoop(poly* p, loop* l, ScratchVector<loopEdge*>& firstEdge, ScratchVector<loopEdge*>& secondEdge) {
    if (!chainCycle(l, firstEdge, secondEdge))
        return fail("findHoles: poly %d has a loop that is not a simple cycle", p->number);
    return 0;
}

// chainLoop without the message: false, with the loop left as it was, when its edges are not
// one simple cycle (also when they form several).
bool W::chainCycle(loop* l, ScratchVector<loopEdge*>& firstEdge, ScratchVector<loopEdge*>& secondEdge) {
    int count = 0;
    int smallest = -1;
    bool simple = true;
    for (loopEdge* e = l->edges; e != nullptr; e = e->next) {
        ++count;
        const int ends[2] = {edges_[e->edge].vertexA, edges_[e->edge].vertexB};
        for (int v : ends) {
            if (firstEdge[v] == nullptr) {
                firstEdge[v] = e;
            } else if (secondEdge[v] == nullptr) {
                secondEdge[v] = e;
            } else {
                simple = false;
            }
            if (smallest < 0 || v < smallest) smallest = v;
        }
    }
    for (loopEdge* e = l->edges; e != nullptr; e = e->next) {
        const int ends[2] = {edges_[e->edge].vertexA, edges_[e->edge].vertexB};
        for (int v : ends) {
            if (secondEdge[v] == nullptr) simple = false;
        }
    }
    ScratchVector<loopEdge*>& taken = takenScratch_;
    taken.clear();
    if (simple) {
        taken.reserve(static_cast<std::size_t>(count));
        loopEdge* start = firstEdge[smallest];
        loopEdge* e = start;
        int vertex = smallest;
        do {
            taken.push_back(e);
            const globalEdge& ge = edges_[e->edge];
            vertex = ge.vertexA == vertex ? ge.vertexB : ge.vertexA;
            e = firstEdge[vertex] == e ? secondEdge[vertex] : firstEdge[vertex];
        } while (e != start && static_cast<int>(taken.size()) <= count);
        if (static_cast<int>(taken.size()) != count) simple = false;
    }
    for (loopEdge* e = l->edges; e != nullptr; e = e->next) {
        firstEdge[edges_[e->edge].vertexA] = secondEdge[edges_[e->edge].vertexA] = nullptr;
        firstEdge[edges_[e->edge].vertexB] = secondEdge[edges_[e->edge].vertexB] = nullptr;
    }
    if (!simple) return false;
    // The taken edges, walked the other way.
    loopEdge* prev = nullptr;
    l->edges = nullptr;
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        loopEdge* e = *it;
        e->prev = prev;
        e->next = nullptr;
        if (prev == nullptr) {
            l->edges = e;
        } else {
            prev->next = e;
        }
        prev = e;
    }
    return true;
}

// chainCycle for the usual input, a loop given in chain order: each edge shares one vertex with
// the next (the last with the first), at distinct vertices. The loop comes out as chainCycle
// leaves it, without chainCycle's tables over every point: its walk starts at the first edge (in
// list order) at the smallest vertex v_j, shared by e_j and e_j+1, and runs against the list
// when that is e_j, with it when it is e_0 (j the last); the walk is then reversed. False, with
// the loop as it was, for any other loop (chainCycle decides those).
bool W::chainGivenCycle(loop* l, int numEdges) {
    loopEdge* const head = l->edges;
    const std::size_t m = static_cast<std::size_t>(numEdges);
    if (numEdges < 3) return false;
    // A vertex met twice means the loop is not given so: small loops compare the shared
    // vertices pairwise, larger ones put them into a small open-addressing set.
    constexpr std::size_t kPairwise = 8;
    int few[kPairwise];
    int bits = 3;
    while ((std::size_t{1} << bits) < 2 * m) ++bits;
    ScratchVector<int>& seen = vertexScratch_;
    if (m > kPairwise) seen.assign(std::size_t{1} << bits, -1);
    const std::size_t mask = (std::size_t{1} << bits) - 1;
    loopEdge* atSmallest = nullptr; // e_j
    loopEdge* tail = nullptr;
    int smallest = -1;
    std::size_t i = 0;
    const globalEdge* b = &edges_[head->edge];
    for (loopEdge* e = head; e != nullptr; tail = e, e = e->next, ++i) {
        const globalEdge& a = *b;
        b = &edges_[(e->next != nullptr ? e->next : head)->edge];
        const bool first = a.vertexA == b->vertexA || a.vertexA == b->vertexB;
        const bool second = a.vertexB == b->vertexA || a.vertexB == b->vertexB;
        if (first == second) return false; // no shared vertex, or the same two ends
        const int v = first ? a.vertexA : a.vertexB;
        if (m <= kPairwise) {
            for (std::size_t k = 0; k < i; ++k) {
                if (few[k] == v) return false;
            }
            few[i] = v;
        } else {
            std::size_t slot = (static_cast<uint32_t>(v) * 0x9E3779B1u) >> (32 - bits);
            while (seen[slot] >= 0) {
                if (seen[slot] == v) return false;
                slot = (slot + 1) & mask;
            }
            seen[slot] = v;
        }
        if (smallest < 0 || v < smallest) {
            smallest = v;
            atSmallest = e;
        }
    }
    if (atSmallest != tail) {
        // The list turned to start after e_j: only the links at the turn change.
        loopEdge* newHead = atSmallest->next;
        tail->next = head;
        head->prev = tail;
        atSmallest->next = nullptr;
        newHead->prev = nullptr;
        l->edges = newHead;
    } else {
        // The list reversed.
        for (loopEdge* e = head; e != nullptr;) {
            loopEdge* next = e->next;
            e->next = e->prev;
            e->prev = next;
            e = next;
        }
        l->edges = tail;
    }
    return true;
}

// Twice the signed areas of the loop's projections onto the coordinate planes, walking from the
// end of the first edge that the second edge does not touch; `sum` (when asked for) adds up the
// vertices passed. Returns the loop's edge count.
int W::loopAreas(const loop* l, double* area, double* sum) const {
    const loopEdge* e0 = l->edges;
    const globalEdge& ge0 = edges_[e0->edge];
    int a = ge0.vertexA;
    if (e0->next != nullptr) {
        const globalEdge& ge1 = edges_[e0->next->edge];
        if (ge0.vertexA == ge1.vertexA || ge0.vertexA == ge1.vertexB) a = ge0.vertexB;
    }
    int count = 0;
    for (int k = 0; k < 3; ++k) area[k] = 0;
    if (sum != nullptr) {
        for (int k = 0; k < 3; ++k) sum[k] = 0;
    }
    for (const loopEdge* e = l->edges; e != nullptr; e = e->next, ++count) {
        const globalEdge& ge = edges_[e->edge];
        const int b = ge.vertexA == a ? ge.vertexB : ge.vertexA;
        const double* pa = &points_[3 * static_cast<std::size_t>(a)];
        const double* pb = &points_[3 * static_cast<std::size_t>(b)];
        area[0] += (pa[1] - pb[1]) * (pa[2] + pb[2]);
        area[1] += (pa[2] - pb[2]) * (pa[0] + pb[0]);
        area[2] += (pa[0] - pb[0]) * (pa[1] + pb[1]);
        if (sum != nullptr) {
            for (int k = 0; k < 3; ++k) sum[k] += pa[k];
        }
        a = b;
    }
    return count;
}

int W::findHoles() {
    const std::size_t n = static_cast<std::size_t>(numPoints_);
    // chainCycle's tables: filled at the first polygon whose loop is not given in chain order.
    ScratchVector<loopEdge*> firstEdge;
    ScratchVector<loopEdge*> secondEdge;
    // The grouping's arrays: filled at the first polygon whose edges are not one cycle.
    ScratchVector<int> parent;
    ScratchVector<int> groupOfRoot;

    for (poly* p : polys_) {
        if (p->loops == nullptr || p->loops->edges == nullptr) return fail("findHoles: poly with no loop");
        loop* all = p->loops;
        ScratchVector<LoopGroup>& groups = groupScratch_;
        groups.clear();
        // Most polygons have one loop: when all the edges chain into one cycle, that is the only
        // component, and the grouping below would hand the same edges in the same order to
        // chainLoop.
        bool oneCycle = chainGivenCycle(all, p->numLoopEdges); // every edge of the polygon is in the loop
        if (!oneCycle) {
            if (firstEdge.empty() && n > 0) {
                firstEdge.assign(n, nullptr);
                secondEdge.assign(n, nullptr);
            }
            oneCycle = chainCycle(all, firstEdge, secondEdge);
        }
        if (oneCycle) {
            // One loop, no hole: it is the outer boundary when it has more than 4 edges, or else
            // any projected area (the selection below, for one loop).
            if (p->numLoopEdges <= 4) {
                double area[3];
                loopAreas(all, area, nullptr);
                if (!(std::fabs(area[0]) > 0 || std::fabs(area[1]) > 0 || std::fabs(area[2]) > 0)) {
                    return fail("findHoles: found %d holes in %d poly loops", 1, 1);
                }
            }
            all->next = nullptr;
            p->holes = nullptr;
            p->numHoles = 0;
            continue;
        }
        if (parent.empty() && n > 0) {
            parent.assign(n, -1);
            groupOfRoot.assign(n, -1);
        }
        for (loopEdge* e = all->edges; e != nullptr; e = e->next) {
            unite(parent, edges_[e->edge].vertexA, edges_[e->edge].vertexB);
        }
        // One loop per connected component, keyed by its root, visited in ascending key order.
        for (loopEdge* e = all->edges; e != nullptr;) {
            loopEdge* next = e->next;
            const int i = findRoot(parent, edges_[e->edge].vertexA);
            const int j = findRoot(parent, edges_[e->edge].vertexB);
            if (i != j) return fail("find: i != j");
            if (groupOfRoot[i] < 0) {
                loop* l = groups.empty() ? all : make(loopPool_); // the first group reuses the record
                if (l == nullptr) return -1;
                groupOfRoot[i] = static_cast<int>(groups.size());
                groups.push_back(LoopGroup{i, l, nullptr, {0, 0, 0}});
            }
            LoopGroup& g = groups[static_cast<std::size_t>(groupOfRoot[i])];
            e->owner = g.l;
            e->next = nullptr;
            e->prev = g.tail;
            if (g.tail == nullptr) {
                g.l->edges = e;
            } else {
                g.tail->next = e;
            }
            g.tail = e;
            e = next;
        }
        for (const LoopGroup& g : groups) groupOfRoot[g.key] = -1;
        if (groups.size() > 1) {
            std::sort(groups.begin(), groups.end(),
                      [](const LoopGroup& x, const LoopGroup& y) { return x.key < y.key; });
        }

        double maxima[3] = {0, 0, 0};
        loop* candidate = nullptr;
        loop* most = nullptr;
        int mostEdges = 0;
        for (LoopGroup& g : groups) {
            if (chainLoop(p, g.l, firstEdge, secondEdge) != 0) return -1;
            int count = 0;
            for (loopEdge* e = g.l->edges; e != nullptr; e = e->next) ++count;
            if (count > mostEdges) {
                mostEdges = count;
                most = g.l;
            }
            double area[3];
            double sum[3];
            loopAreas(g.l, area, sum);
            for (int k = 0; k < 3; ++k) {
                if (std::fabs(area[k]) > maxima[k]) {
                    maxima[k] = std::fabs(area[k]);
                    candidate = g.l;
                }
            }
            for (int k = 0; k < 3; ++k) g.centroid[k] = sum[k] / count;
        }
        // The loop with the largest projected area is the outer boundary; the most-edges rule
        // only decides when no loop has any projected area (a loop with many edges can be a hole).
        loop* outer = candidate;
        if (outer == nullptr && mostEdges > 4) outer = most;
        const int numLoops = static_cast<int>(groups.size());
        if (outer == nullptr) return fail("findHoles: found %d holes in %d poly loops", numLoops, numLoops);

        // Outer loop first, then the holes in descending key order, each with its hole point.
        p->loops = outer;
        outer->next = nullptr;
        loop* tail = outer;
        holePoint* holeTail = nullptr;
        p->holes = nullptr;
        p->numHoles = 0;
        for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
            loop* l = it->l;
            if (l == outer) continue;
            tail->next = l;
            l->next = nullptr;
            tail = l;
            holePoint* h = make(holePool_);
            if (h == nullptr) return -1;
            h->x = it->centroid[0];
            h->y = it->centroid[1];
            h->z = it->centroid[2];
            if (holeTail == nullptr) {
                p->holes = h;
            } else {
                holeTail->next = h;
            }
            holeTail = h;
            ++p->numHoles;
        }
        for (loop* l = p->loops; l != nullptr; l = l->next) {
            for (loopEdge* e = l->edges; e != nullptr; e = e->next) {
                parent[edges_[e->edge].vertexA] = -1;
                parent[edges_[e->edge].vertexB] = -1;
            }
        }
    }
    return 0;
}
