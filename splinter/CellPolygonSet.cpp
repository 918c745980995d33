/*
 * Splits the cap of a prism-shaped cage cell into convex point lists, or returns the cell's points
 * as one list when no split applies. splitCell runs the steps in a fixed order: findPrismAxis sets
 * the axis, capOutlineIsConvex fills capEdges and capOutline, growConvexPieces rebuilds both from
 * triangles and groups those into pieces, pairWithOppositeCap fills partner, and writePieces
 * combines pieces and partner into lists. An edge added in both directions is interior, so the
 * entries with one use form an outline. Outlines hold positions in an edge table and go stale when
 * that table changes.
 */
#include "CellPolygonSet.h"

#include "meshGeometry.h"
#include "triangleAdapter.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace {

// Cosine limits, meaningful for unit normals: above 0.999 is within about 2.6 degrees of parallel.
constexpr double kParallel = 0.999;
constexpr double kPerpendicular = 1e-4;
// Slightly below zero, so rounding on a nearly straight turn does not make it reflex.
constexpr double kReflex = -1e-4;
// The line joining two paired points may lean about 0.8 degrees from the axis.
constexpr double kAcross = 0.9999;
constexpr int kMaxCandidates = 100;

} // namespace

CellPolygonSet::CellPolygonSet() {
    pieceLists.resize(100);
    for (auto& l : pieceLists) l.reserve(50);
    marks.resize(200);
    partner.resize(200);
}

// Looks for the reverse direction only, since neighbours of equal winding walk a shared edge in
// opposite directions. Adding 0-1, 1-2, 2-0 and then 0-2, 2-3, 3-0 lifts 2-0 to two uses and
// leaves 0-1, 1-2, 2-3, 3-0 as the outline.
void CellPolygonSet::addCapEdge(std::vector<CapEdge>& table, int a, int b, int owner) const {
    for (CapEdge& e : table) {
        if (e.first == b && e.second == a) {
            ++e.uses;
            e.secondOwner = owner;
            return;
        }
    }
    table.push_back({a, b, 1, owner, -1});
}

// Accepts either direction, because a piece may hold an edge reversed from the way capEdges first
// stored it.
int CellPolygonSet::findCapEdge(int a, int b) const {
    for (size_t i = 0; i < capEdges.size(); ++i) {
        const CapEdge& e = capEdges[i];
        if ((e.first == a && e.second == b) || (e.first == b && e.second == a)) return static_cast<int>(i);
    }
    return -1;
}

// Orders the entries by swapping a follower into the next place. For entries 5-7, 8-5, 7-8 the
// positions start as 0, 1, 2; entry 0 ends at 7, where entry 2 starts, so the result is 0, 2, 1.
std::vector<int32_t> CellPolygonSet::chainedOutline(const std::vector<CapEdge>& table) const {
    std::vector<int32_t> out;
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].uses == 1) out.push_back(static_cast<int32_t>(i));
    // With several later entries starting where entry i ends, the last one found stays next.
    for (size_t i = 0; i + 1 < out.size(); ++i)
        for (size_t j = i + 1; j < out.size(); ++j)
            if (table[static_cast<size_t>(out[j])].first == table[static_cast<size_t>(out[i])].second)
                std::swap(out[i + 1], out[j]);
    return out;
}

// Tests each corner by the normal of its three points: a normal pointing against the axis means a
// reflex turn. The triple is built from e.first, e.second and f.second, so the outline must be
// chained first.
bool CellPolygonSet::turnsConvex(const std::vector<CapEdge>& table, const std::vector<int32_t>& outline) const {
    auto reflex = [&](int a, int b, int c) {
        const int tri[3] = {a, b, c};
        double m[3];
        cagePolygonNormal(tri, 3, points, m, nullptr);
        // A collinear triple has no usable normal; its NaN comparison never counts as reflex.
        return dotProduct(m, axis) < kReflex;
    };
    const size_t n = outline.size();
    for (size_t i = 0; i + 1 < n; ++i) {
        const CapEdge& e = table[static_cast<size_t>(outline[i])];
        const CapEdge& f = table[static_cast<size_t>(outline[i + 1])];
        if (reflex(e.first, e.second, f.second)) return false;
    }
    // The loop above stops before the corner where the last edge meets the first one.
    if (n >= 3) {
        const CapEdge& last = table[static_cast<size_t>(outline[n - 1])];
        const CapEdge& first = table[static_cast<size_t>(outline[0])];
        if (reflex(last.first, last.second, first.second)) return false;
    }
    return true;
}

// Takes the first polygon whose normal is parallel or perpendicular to all the others. In a
// hexagonal prism a side face fails, as its neighbouring side gives 0.5, while a cap passes. The
// axis is left unchanged on failure.
bool CellPolygonSet::findPrismAxis() {
    for (size_t i = 0; i < polygons.size(); ++i) {
        bool qualifies = true;
        for (size_t j = 0; j < polygons.size() && qualifies; ++j) {
            if (j == i) continue;
            const double d = std::fabs(dotProduct(polygons[i].normal, polygons[j].normal));
            qualifies = d > kParallel || d < kPerpendicular;
        }
        if (qualifies) {
            for (int a = 0; a < 3; ++a) axis[a] = polygons[i].normal[a];
            return true;
        }
    }
    return false;
}

bool CellPolygonSet::capOutlineIsConvex() {
    capEdges.clear();
    for (size_t i = 0; i < polygons.size(); ++i) {
        // The signed product leaves out the opposite cap. Cap polygons that share an edge cancel
        // it in addCapEdge, so a cap made of several polygons still yields its outer outline.
        if (!(dotProduct(axis, polygons[i].normal) > kParallel)) continue;
        const auto& v = polygons[i].vertices;
        for (size_t k = 0; k < v.size(); ++k) addCapEdge(capEdges, v[k], v[(k + 1) % v.size()], static_cast<int>(i));
    }
    capOutline = chainedOutline(capEdges);
    return turnsConvex(capEdges, capOutline);
}

// Projects the outline to 2D by dropping the axis's largest component, which keeps the cap from
// collapsing to a line. Needs the capEdges and capOutline left by capOutlineIsConvex.
bool CellPolygonSet::triangulateCap() {
    const double ax = std::fabs(axis[0]), ay = std::fabs(axis[1]), az = std::fabs(axis[2]);
    int u = 1, v = 2; // drop x
    if (az >= ay && az >= ax) {
        u = 0;
        v = 1;
    } else if (ay >= az && ay >= ax) {
        u = 0;
        v = 2;
    }
    const int n = static_cast<int>(capOutline.size());
    if (n < 3) return false; // Triangle must never see fewer than three points
    std::vector<double> xy;
    std::vector<int> segments;
    std::vector<int32_t> cornerOf;
    for (int i = 0; i < n; ++i) {
        const int p = capEdges[static_cast<size_t>(capOutline[static_cast<size_t>(i)])].first;
        // Point i of the triangulation is the start of outline edge i; this table leads back to
        // the cage index.
        cornerOf.push_back(p);
        xy.push_back(points[3 * p + u]);
        xy.push_back(points[3 * p + v]);
        segments.push_back(i);
        segments.push_back((i + 1) % n);
    }
    // Triangle's -p keeps the outline as segments and leaves concavities empty, -z numbers points
    // from 0 to match cornerOf, and -Y with -S 0 rules out added points, which would have no cage
    // index.
    TriangleInput in;
    in.numPoints = n;
    in.points = xy.data();
    in.numSegments = n;
    in.segments = segments.data();
    TriangleOutput out;
    // Chosen: a failed call, or a triangulation with points other than the outline's, splits nothing.
    if (triangulatePlanar("-p -z -Y -S 0 -Q", in, out) != 0 || out.numPoints() != n || out.numTriangles() == 0)
        return false;
    capTriangles.clear();
    for (int t = 0; t < out.numTriangles(); ++t) {
        CapTriangle tri;
        for (int k = 0; k < 3; ++k)
            tri.corner[k] =
                cornerOf[static_cast<size_t>(out.triangles[3 * static_cast<size_t>(t) + static_cast<size_t>(k)])];
        tri.owner = -1;
        capTriangles.push_back(tri);
    }
    return true;
}

void CapPiece::addTriangleEdge(int a, int b) { set->addCapEdge(entries, a, b, -1); }

void CapPiece::removeTriangleEdge(int a, int b) {
    for (size_t i = 0; i < entries.size(); ++i) {
        CapEdge& e = entries[i];
        if (!((e.first == a && e.second == b) || (e.first == b && e.second == a))) continue;
        if (--e.uses == 0) {
            // Moving the last entry here changes positions, so the piece's outline is stale until
            // isConvex runs again.
            entries[i] = entries.back();
            entries.pop_back();
        }
        return;
    }
    std::printf("EDGE NOT FOUND %d %d\n", a, b);
}

bool CapPiece::isConvex() {
    outline = set->chainedOutline(entries);
    return set->turnsConvex(entries, outline);
}

// Grows each piece greedily from the first free triangle, adding one neighbour at a time while the
// outline stays convex. On false nothing has been split, and splitCell keeps its single list.
bool CellPolygonSet::growConvexPieces() {
    if (!triangulateCap()) return false;
    // From here an entry's owners are triangle indices, so the two owners of an interior edge are
    // neighbours. capOutline must be rebuilt too, since its positions referred to the old table.
    capEdges.clear();
    for (size_t p = 0; p < capTriangles.size(); ++p) {
        const int32_t* t = capTriangles[p].corner;
        addCapEdge(capEdges, t[0], t[1], static_cast<int>(p));
        addCapEdge(capEdges, t[1], t[2], static_cast<int>(p));
        addCapEdge(capEdges, t[2], t[0], static_cast<int>(p));
    }
    capOutline = chainedOutline(capEdges);

    pieces.clear();
    for (;;) {
        int seed = -1;
        for (size_t t = 0; t < capTriangles.size() && seed < 0; ++t)
            if (capTriangles[t].owner < 0) seed = static_cast<int>(t);
        if (seed < 0) break;
        pieces.emplace_back();
        const int pieceIndex = static_cast<int>(pieces.size()) - 1;
        CapPiece& piece = pieces.back();
        piece.set = this;
        auto addTriangle = [&piece](const CapTriangle& t) {
            piece.addTriangleEdge(t.corner[0], t.corner[1]);
            piece.addTriangleEdge(t.corner[1], t.corner[2]);
            piece.addTriangleEdge(t.corner[2], t.corner[0]);
        };
        addTriangle(capTriangles[static_cast<size_t>(seed)]);
        // Called for the outline it sets, which the candidate search below reads; the result is
        // not needed.
        piece.isConvex();
        capTriangles[static_cast<size_t>(seed)].owner = pieceIndex;

        for (bool accepted = true; accepted;) {
            accepted = false;
            // Collected afresh after each accepted triangle, because the outline has changed. A
            // triangle touching two outline edges can be listed twice.
            std::vector<int> candidates;
            for (int32_t o : piece.outline) {
                const CapEdge& pe = piece.entries[static_cast<size_t>(o)];
                const int k = findCapEdge(pe.first, pe.second);
                if (k < 0) continue;
                for (int owner :
                     {capEdges[static_cast<size_t>(k)].owner, capEdges[static_cast<size_t>(k)].secondOwner}) {
                    if (owner < 0 || owner == seed || capTriangles[static_cast<size_t>(owner)].owner >= 0) continue;
                    if (static_cast<int>(candidates.size()) < kMaxCandidates) candidates.push_back(owner);
                }
            }
            bool failedLast = false;
            for (int c : candidates) {
                const CapTriangle& t = capTriangles[static_cast<size_t>(c)];
                if (t.owner >= 0) continue;
                addTriangle(t);
                if (piece.isConvex()) {
                    capTriangles[static_cast<size_t>(c)].owner = pieceIndex;
                    accepted = true;
                    failedLast = false;
                    break;
                }
                // Undone in reverse order of adding, so that entries appended by this triangle
                // come off the back and older ones keep their places.
                piece.removeTriangleEdge(t.corner[2], t.corner[0]);
                piece.removeTriangleEdge(t.corner[1], t.corner[2]);
                piece.removeTriangleEdge(t.corner[0], t.corner[1]);
                failedLast = true;
            }
            // The failed trial left an outline that includes the rejected triangle; writePieces
            // needs the one for the restored entries.
            if (failedLast) piece.isConvex();
        }
    }
    capTriangles.clear();
    return true;
}

// Gives each outline corner the opposite-cap point whose direction from it is best aligned with
// the axis, whatever the distance.
void CellPolygonSet::pairWithOppositeCap() {
    for (int32_t o : capOutline) partner[static_cast<size_t>(capEdges[static_cast<size_t>(o)].first)] = -1;
    for (const CellPolygon& l : polygons) {
        if (!(dotProduct(l.normal, axis) <= -kParallel)) continue;
        for (int32_t p : l.vertices) {
            if (marks[static_cast<size_t>(p)] >= 2) continue;
            int best = -1;
            double bestAlign = 0;
            for (int32_t o : capOutline) {
                const int c = capEdges[static_cast<size_t>(o)].first;
                double u[3] = {points[3 * p] - points[3 * c], points[3 * p + 1] - points[3 * c + 1],
                               points[3 * p + 2] - points[3 * c + 2]};
                const double len = std::sqrt(dotProduct(u, u));
                // A point compared with itself has length 0 and gives NaN, which fails the
                // alignment test below.
                for (double& x : u) x /= len;
                const double align = std::fabs(dotProduct(u, axis));
                if (align > kAcross && (best < 0 || align > bestAlign)) {
                    best = c;
                    bestAlign = align;
                }
            }
            if (best < 0) continue;
            marks[static_cast<size_t>(best)] = 2;
            partner[static_cast<size_t>(best)] = p;
        }
    }
    // A corner with nothing across becomes its own partner, so its list repeats that index instead
    // of holding -1.
    for (int32_t o : capOutline) {
        const int c = capEdges[static_cast<size_t>(o)].first;
        if (partner[static_cast<size_t>(c)] == -1) partner[static_cast<size_t>(c)] = c;
    }
}

// Writes each outline corner followed by its partner, so a piece with four corners gives eight
// indices. pieceLists grows by doubling, as in 100, 200, 400 for 250 pieces, and does not shrink,
// so readers must go by pieceListCount.
void CellPolygonSet::writePieces() {
    pieceListCount = static_cast<int>(pieces.size());
    if (pieceLists.size() < pieces.size()) {
        size_t cap = pieceLists.size();
        while (cap < pieces.size()) cap *= 2;
        const size_t old = pieceLists.size();
        pieceLists.resize(cap);
        for (size_t i = old; i < cap; ++i) pieceLists[i].reserve(20);
    }
    for (size_t m = 0; m < pieces.size(); ++m) {
        auto& list = pieceLists[m];
        list.clear();
        for (int32_t o : pieces[m].outline) {
            const int c = pieces[m].entries[static_cast<size_t>(o)].first;
            list.push_back(c);
            list.push_back(partner[static_cast<size_t>(c)]);
        }
    }
}

void CellPolygonSet::splitCell(const double* points_, int pointCount_, int polygonCount, const int* polygonSizes,
                               const int* vertexLists) {
    points = points_;
    pointCount = pointCount_;
    if (static_cast<int>(marks.size()) < pointCount) {
        marks.resize(static_cast<size_t>(pointCount));
        partner.resize(static_cast<size_t>(pointCount));
    }
    int offset = 0;
    for (int i = 0; i < polygonCount; ++i) {
        // Resets just this cell's points; the rest of marks may hold values from earlier cells.
        for (int k = 0; k < polygonSizes[i]; ++k) marks[static_cast<size_t>(vertexLists[offset + k])] = 0;
        offset += polygonSizes[i];
    }
    // List 0 is first filled with each cell point once, in order of appearance. It is the result
    // unless writePieces overwrites it.
    pieceListCount = 1;
    pieceLists[0].clear();
    polygons.assign(static_cast<size_t>(polygonCount), {});
    offset = 0;
    for (int i = 0; i < polygonCount; ++i) {
        CellPolygon& poly = polygons[static_cast<size_t>(i)];
        poly.vertices.assign(vertexLists + offset, vertexLists + offset + polygonSizes[i]);
        for (int32_t v : poly.vertices) {
            if (marks[static_cast<size_t>(v)] != 0) continue;
            marks[static_cast<size_t>(v)] = 1;
            pieceLists[0].push_back(v);
        }
        cagePolygonNormal(poly.vertices.data(), polygonSizes[i], points, poly.normal, nullptr);
        offset += polygonSizes[i];
    }
    // The order matters: each test prepares the data for the next, and a failure at any of them
    // keeps list 0.
    if (findPrismAxis() && !capOutlineIsConvex() && growConvexPieces()) {
        pairWithOppositeCap();
        writePieces();
    }
    polygons.clear();
    pieces.clear();
    capTriangles.clear();
}
