// Plane clipping of a splinterSurface: side test, cutting of edges with interpolated corner
// attributes, seam edges that close every cut face along the plane, their chaining into loops,
// merging of collinear seam edges along an earlier opening, and the hand-over to fillOpenings.
#include "splinterSurface.h"

#include "meshGeometry.h"
#include "surfaceArrays.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr double kOnPlane = 1e-6; // plane values within this are taken as on the plane

// Copies the list into malloc'd memory because fillOpenings takes over the array it is given. At
// least one int is requested, since malloc(0) may return null.
int* mallocInts(const std::vector<int>& v) {
    int* p = static_cast<int*>(std::malloc(sizeof(int) * (v.empty() ? 1 : v.size())));
    if (!v.empty()) std::memcpy(p, v.data(), sizeof(int) * v.size());
    return p;
}

} // namespace

// Runs the clip in a fixed order: side test, cut, closing. The visibility of the faces is saved
// before cutEdges, which may hide some, so that closeOpenings can tell faces lost in this clip
// from those lost earlier.
int splinterSurface::clipByPlane(double a, double b, double c, double d) {
    const double plane[4] = {a, b, c, d};
    const int side = classifyVertices(plane);
    if (side != 0) return side;
    visibleAtStart.assign(static_cast<size_t>(faceCount), false);
    for (int f = 0; f < faceCount; ++f) visibleAtStart[static_cast<size_t>(f)] = faces[f].visible;
    cutEdges();
    const double n[3] = {a, b, c};
    return closeOpenings(n);
}

// Stores each visible vertex's plane value and hides those below. Values inside the tolerance
// become exactly 0, so later steps can compare with 0 directly: 4e-7 is stored as 0 and the vertex
// stays visible. Vertices hidden earlier count as hidden too, so 1 is returned only when the
// record has no hidden vertex at all. The result is -1 when nothing lies strictly above, even if
// some vertices are on the plane.
int splinterSurface::classifyVertices(const double plane[4]) {
    sideTolerance = kOnPlane;
    int above = 0, hidden = 0;
    for (int i = 0; i < vertexCount; ++i) {
        SurfaceVertex& v = vertices[i];
        if (!v.visible) {
            ++hidden;
            continue;
        }
        const double value = signedPlaneDistance(&v.x, plane);
        v.side = value;
        if (value >= kOnPlane) {
            ++above;
        } else if (value <= -kOnPlane) {
            v.visible = false;
            ++hidden;
        } else {
            v.side = 0;
        }
    }
    if (hidden == 0) return 1;
    return above == 0 ? -1 : 0;
}

void splinterSurface::cutEdges() {
    const int count = edgeCount;
    for (int i = 0; i < count; ++i) {
        edges[i].onCut = false;
        if (!edges[i].visible) continue;
        const double a = vertices[edges[i].vertexA].side;
        const double b = vertices[edges[i].vertexB].side;
        if (a >= 0 && b >= 0) continue;
        // Neither end is above and at least one is below, so nothing of the edge remains. It
        // leaves the list of every face using it, with the last entry filling the gap; this breaks
        // chain order, which faceLoop restores when needed.
        if (!(a > 0) && !(b > 0)) {
            SurfaceEdge& e = edges[i];
            for (int k = 0; k < e.faceCount; ++k) {
                SurfaceFace& f = faces[e.faces[k]];
                for (int j = 0; j < f.edgeCount; ++j) {
                    if (f.edges[j] != i) continue;
                    f.edges[j] = f.edges[f.edgeCount - 1];
                    --f.edgeCount;
                    break;
                }
                if (f.edgeCount == 0) f.visible = false;
            }
            e.visible = false;
            continue;
        }
        // Here one end is above and the other below, so a - b cannot be 0 and t lies between 0 and
        // 1, measured from vertexA. With a = 3 and b = -1, t is 0.75 and the new point's plane
        // value is 0.25 * 3 - 0.75 * 1 = 0. With a = -1 and b = 3, t is 0.25 and the same formula
        // holds.
        const double t = a / (a - b);
        const double* pa = position(edges[i].vertexA);
        const double* pb = position(edges[i].vertexB);
        const int nv =
            appendVertex((1 - t) * pa[0] + t * pb[0], (1 - t) * pa[1] + t * pb[1], (1 - t) * pa[2] + t * pb[2]);
        // pa and pb may dangle after appendVertex, which can move the vertex array; the edge array
        // is not touched by it.
        SurfaceEdge& e = edges[i];
        // The record at the lower end is rewritten; each face's use gets its own new entries.
        const int lower = a > 0 ? e.vertexB : e.vertexA;
        const int upper = a > 0 ? e.vertexA : e.vertexB;
        for (int k = 0; k < e.faceCount; ++k) {
            CornerRecord* rec = e.uses[k].corner;
            // The order of the two records says nothing about the ends, so the lower one is found
            // by vertex. A use that does not name both ends is left as it is.
            int low = -1;
            if (rec[0].vertex == lower && rec[1].vertex == upper)
                low = 0;
            else if (rec[1].vertex == lower && rec[0].vertex == upper)
                low = 1;
            if (low < 0) continue;
            CornerRecord& target = rec[low];
            const CornerRecord& other = rec[1 - low];
            // New entries are (1 - t) * value at vertexA + t * value at vertexB.
            if (lower == e.vertexB)
                interpolateCorner(target, other, target, t);
            else
                interpolateCorner(target, target, other, t);
            target.vertex = nv;
        }
        // The edge's end changes only after the loop, because the loop still compares lower with
        // e.vertexB to choose the order of interpolation.
        if (lower == e.vertexB)
            e.vertexB = nv;
        else
            e.vertexA = nv;
    }
}

// Leaves target.vertex to the caller. An attribute whose index is out of range keeps target's
// previous index. Normals and tangents are stored as blended, without rescaling: (1, 0, 0) and (0,
// 1, 0) at t = 0.5 give (0.5, 0.5, 0).
void splinterSurface::interpolateCorner(CornerRecord& target, const CornerRecord& Ain, const CornerRecord& Bin,
                                        double t) {
    // Copies are needed because target may be the same object as Ain or Bin and is overwritten
    // field by field below.
    const CornerRecord A = Ain, B = Bin;
    const double s = 1 - t;
    target.cornerFlag = -1;
    if (normals && A.normalIndex >= 0 && A.normalIndex < normalCount && B.normalIndex >= 0 &&
        B.normalIndex < normalCount) {
        const SurfaceNormal na = normals[A.normalIndex], nb = normals[B.normalIndex];
        target.normalIndex = appendNormal({s * na.x + t * nb.x, s * na.y + t * nb.y, s * na.z + t * nb.z, true});
    }
    if (tangents && A.tangentIndex >= 0 && A.tangentIndex < tangentCount && B.tangentIndex >= 0 &&
        B.tangentIndex < tangentCount) {
        const SurfaceTangent ta = tangents[A.tangentIndex], tb = tangents[B.tangentIndex];
        target.tangentIndex =
            appendTangent({s * ta.bx + t * tb.bx, s * ta.by + t * tb.by, s * ta.bz + t * tb.bz, s * ta.tx + t * tb.tx,
                           s * ta.ty + t * tb.ty, s * ta.tz + t * tb.tz, true});
    }
    for (int set = 0; set < uvSetCount; ++set) {
        const int ia = A.uvIndices[set], ib = B.uvIndices[set];
        if (ia < 0 || ia >= uvCounts[set] || ib < 0 || ib >= uvCounts[set]) continue;
        const SurfaceUV ua = uvs[set][ia], ub = uvs[set][ib];
        target.uvIndices[set] = appendUV(set, {s * ua.u + t * ub.u, s * ua.v + t * ub.v, true});
    }
    for (int set = 0; set < colorSetCount; ++set) {
        const int ia = A.colorIndices[set], ib = B.colorIndices[set];
        // Both corners use the shared new-face colour, whose blend would be the same colour, so no
        // entry is added.
        if (newColorIndex[set] >= 0 && ia == newColorIndex[set] && ib == newColorIndex[set]) {
            target.colorIndices[set] = newColorIndex[set];
            continue;
        }
        if (ia < 0 || ia >= colorCounts[set] || ib < 0 || ib >= colorCounts[set]) continue;
        const SurfaceColor ca = colors[set][ia], cb = colors[set][ib];
        target.colorIndices[set] = appendColor(
            set, {s * ca.r + t * cb.r, s * ca.g + t * cb.g, s * ca.b + t * cb.b, s * ca.a + t * cb.a, true});
    }
}

// Counts how many of the face's edges end at each vertex: two inside a chain, one at an open end.
// Edges 5-6, 6-7 and 7-8 give counts 1, 2, 2, 1, so the ends are 5 and 8. Counters left over from
// another face would falsify this, hence the zeroing beforehand. P and Q are filled only as far as
// `ends` says.
int splinterSurface::findOpenEnds(int face, CornerRecord& P, CornerRecord& Q, int& ends) {
    const SurfaceFace& f = faces[face];
    ends = 0;
    for (int k = 0; k < f.edgeCount; ++k) {
        ++vertices[edges[f.edges[k]].vertexA].endCounter;
        ++vertices[edges[f.edges[k]].vertexB].endCounter;
    }
    int endVertex[2] = {-1, -1}, endEdge[2] = {-1, -1};
    for (int k = 0; k < f.edgeCount; ++k) {
        const SurfaceEdge& e = edges[f.edges[k]];
        bool listed = false;
        for (int j = 0; j < e.faceCount && !listed; ++j) listed = e.faces[j] == face;
        if (!listed) {
            std::fputs("FACE NOT FOUND IN EDGE\n", stdout);
            return kInternalFailure;
        }
        for (int v : {e.vertexA, e.vertexB}) {
            // Further open ends are ignored once two are found, which also keeps the index within
            // the two-element arrays.
            if (vertices[v].endCounter != 1 || ends == 2) continue;
            endVertex[ends] = v;
            endEdge[ends] = f.edges[k];
            ++ends;
        }
    }
    CornerRecord* out[2] = {&P, &Q};
    for (int i = 0; i < ends; ++i) {
        const SurfaceEdge& e = edges[endEdge[i]];
        for (int j = 0; j < e.faceCount; ++j) {
            if (e.faces[j] != face) continue;
            const EdgeFaceUse& use = e.uses[j];
            *out[i] = use.corner[0].vertex == endVertex[i] ? use.corner[0] : use.corner[1];
            break;
        }
    }
    return 0;
}

// True for an edge whose only listed face is a closing face, marked by group -1. Such an edge can
// be reshaped by re-filling that cap, with no input face depending on it.
bool splinterSurface::isCapBoundaryEdge(int edge) const {
    const SurfaceEdge& e = edges[edge];
    return e.faceCount == 1 && faces[e.faces[0]].group == -1;
}

// The two edges must share an end; the last branch takes this for granted. The shared vertex goes
// in the middle, so edges 1-2 and 2-3 are tested as the triangle 1, 2, 3, which is degenerate when
// they lie on one line.
bool splinterSurface::edgesCollinear(int e1, int e2) const {
    const SurfaceEdge &E1 = edges[e1], &E2 = edges[e2];
    int tri[3];
    if (E2.vertexA == E1.vertexB) {
        tri[0] = E1.vertexA;
        tri[1] = E1.vertexB;
        tri[2] = E2.vertexB;
    } else if (E2.vertexA == E1.vertexA) {
        tri[0] = E1.vertexB;
        tri[1] = E1.vertexA;
        tri[2] = E2.vertexB;
    } else if (E2.vertexB == E1.vertexB) {
        tri[0] = E1.vertexA;
        tri[1] = E1.vertexB;
        tri[2] = E2.vertexA;
    } else {
        tri[0] = E1.vertexB;
        tri[1] = E1.vertexA;
        tri[2] = E2.vertexA;
    }
    return isDegeneratePolygon(tri, 3);
}

// The face must already be closed, with a new seam in its edge list, because faceLoop walks the
// whole cycle. If the loop's normal m agrees with the face normal, the loop is counter-clockwise
// and an edge stepping along it is swapped: in loop 4, 5, 6 the edge 4-5 becomes 5-4. If m
// disagrees, the loop is clockwise and the test is reversed. A face without a usable normal is
// decided by runsCounterClockwise instead.
void splinterSurface::orientAgainstFace(int edge, int face, bool updateNormal) {
    // A seam edge runs against its face's counter-clockwise order: the direction in which the
    // closing faces on its other side run.
    std::vector<int> loop(static_cast<size_t>(faces[face].edgeCount) + 2, 0);
    const int len = faceLoop(face, loop.data());
    SurfaceEdge& e = edges[edge];
    bool swap;
    if (!(faces[face].normal[0] < 1.5)) {
        swap = runsCounterClockwise(e.vertexA, e.vertexB, face);
    } else {
        double m[3];
        polygonNormal(loop.data(), len, m);
        const bool steps = loopHasDirectedEdge(e.vertexA, e.vertexB, loop.data(), len);
        // A NaN dot product (zero-area loop) takes the first way.
        if (!(dotProduct(faces[face].normal, m) < 0)) {
            swap = steps;
            if (updateNormal) std::memcpy(faces[face].normal, m, sizeof m);
        } else {
            swap = !steps;
            // The new normal is taken from the loop but keeps the side the face had before.
            if (updateNormal)
                for (int a = 0; a < 3; ++a) faces[face].normal[a] = -m[a];
        }
    }
    // Only the ends are swapped; the corner records may stay in place because they are matched by
    // vertex.
    if (swap) std::swap(edges[edge].vertexA, edges[edge].vertexB);
}

int splinterSurface::closeOpenings(const double n[3]) {
    // 1. A seam edge for every visible face the plane left open.
    bool madeSeam = false;
    const int edgesBefore = edgeCount;
    const int faceTotal = faceCount;
    for (int face = 0; face < faceTotal; ++face) {
        if (!faces[face].visible) continue;
        // A single remaining edge cannot bound an area, and a seam would merely double it, so the
        // face is hidden.
        if (faces[face].edgeCount < 2) {
            faces[face].visible = false;
            continue;
        }
        for (int k = 0; k < faces[face].edgeCount; ++k) {
            vertices[edges[faces[face].edges[k]].vertexA].endCounter = 0;
            vertices[edges[faces[face].edges[k]].vertexB].endCounter = 0;
        }
        CornerRecord P, Q;
        int ends = 0;
        if (findOpenEnds(face, P, Q, ends) != 0) return kInternalFailure;
        // Chosen: a face with a single open end is not a simple cycle and gets no seam edge.
        if (ends < 2) continue;

        // P and Q always name different vertices here, since each was counted once, so the new
        // edge has two distinct ends.
        const int s = appendEdge(P.vertex, Q.vertex, 20);
        {
            SurfaceEdge& e = edges[s];
            e.faceCount = 1;
            e.faces[0] = face;
            e.faceMirror[0] = face;
            e.uses[0].corner[0] = P;
            e.uses[0].corner[1] = Q;
            e.onCut = true;
            e.shell = faces[face].shell;
        }
        SurfaceFace& f = faces[face];
        growFor(f.edges, f.edgeCapacity, f.edgeCount + 1);
        f.edges[f.edgeCount++] = s;
        madeSeam = true;

        // Must follow the insertion into the face's list, which closes the loop that the
        // orientation is read from.
        orientAgainstFace(s, face, true);
    }

    // Mend: an edge lying in the plane whose other face this clip hid bounds the opening as well
    // (a cut through existing vertices leaves no seam edge there), so it joins the seam edges;
    // without it such a brick would stay open.
    for (int e = 0; e < edgesBefore; ++e) {
        SurfaceEdge& edge = edges[e];
        if (!edge.visible || edge.onCut) continue;
        if (!vertices[edge.vertexA].visible || !vertices[edge.vertexB].visible) continue;
        if (vertices[edge.vertexA].side != 0 || vertices[edge.vertexB].side != 0) continue;
        int visibleFace = -1, visibleCount = 0;
        bool lostOne = false;
        for (int k = 0; k < edge.faceCount; ++k) {
            const int f = edge.faces[k];
            if (faces[f].visible) {
                visibleFace = f;
                ++visibleCount;
            } else if (f < static_cast<int>(visibleAtStart.size()) && visibleAtStart[static_cast<size_t>(f)]) {
                lostOne = true;
            }
        }
        // The edge bounds the opening only if exactly one visible face is left and another
        // vanished in this clip. With two visible faces it is still closed, and a face hidden by
        // an earlier clip proves nothing about this one.
        if (visibleCount != 1 || !lostOne) continue;
        edges[e].onCut = true;
        orientAgainstFace(e, visibleFace, false);
        madeSeam = true;
    }
    if (!madeSeam) return 0;

    // 3. Pairing: two faces closing against each other share one edge, off the opening.
    std::vector<int> seams;
    // If edge 10 runs 1-2 and edge 11 runs 2-1, the uses of 11 move to 10, 11 is hidden and 10
    // leaves the seam list, because its two faces now close each other. Filling the last slot into
    // the gap is harmless, as the list is not yet ordered.
    for (int e = 0; e < edgeCount; ++e) {
        if (!edges[e].onCut || !edges[e].visible) continue;
        int match = -1;
        for (size_t j = 0; j < seams.size(); ++j)
            if (sameEdgeEnds(e, seams[j])) {
                match = static_cast<int>(j);
                break;
            }
        if (match < 0) {
            seams.push_back(e);
            continue;
        }
        // A copy is passed because moveFaceUses works on the very list these numbers come from.
        const std::vector<int> users(edges[e].faces, edges[e].faces + edges[e].faceCount);
        moveFaceUses(e, seams[static_cast<size_t>(match)], users.data(), static_cast<int>(users.size()));
        edges[e].visible = false;
        seams[static_cast<size_t>(match)] = seams.back();
        seams.pop_back();
    }

    // 4. Chaining into loops; a loop ends where the chain breaks.
    std::vector<int> starts = {0};
    const int count = static_cast<int>(seams.size());
    for (int i = 0; i + 1 < count; ++i) {
        const int end = edges[seams[static_cast<size_t>(i)]].vertexB;
        int found = -1;
        for (int j = i + 1; j < count; ++j)
            if (edges[seams[static_cast<size_t>(j)]].vertexA == end) {
                found = j;
                break;
            }
        if (found >= 0)
            std::swap(seams[static_cast<size_t>(i + 1)], seams[static_cast<size_t>(found)]);
        else
            starts.push_back(i + 1);
    }

    // 5. Collinear seam edges that close faces of an earlier opening become one edge.
    for (size_t l = 0; l < starts.size(); ++l) {
        const int begin = starts[l];
        const int end = l + 1 < starts.size() ? starts[l + 1] : count;
        const int len = end - begin;
        int merged = 0;
        for (int j = begin; j + 1 < end; ++j) {
            const int a = seams[static_cast<size_t>(j)], b = seams[static_cast<size_t>(j + 1)];
            // At least three edges are kept per loop, since fewer cannot enclose an area. A loop
            // of five whose first three edges are collinear merges twice and stops at three.
            if (len - merged <= 3 || a < 0 || b < 0) continue;
            if (!edgesCollinear(a, b) || !isCapBoundaryEdge(a) || !isCapBoundaryEdge(b)) continue;
            const int r = mergeCapEdges(a, b);
            if (r == kInternalFailure) return kInternalFailure;
            if (r < 0) continue;
            // The merged edge takes the later slot so that the next step can join it with its
            // successor. The earlier slot becomes -1, a dropped entry, rather than being removed,
            // which keeps the positions in `starts` valid.
            seams[static_cast<size_t>(j + 1)] = r;
            seams[static_cast<size_t>(j)] = -1;
            ++merged;
        }
    }

    // 6. Hand-over; fillOpenings takes the seam list.
    return fillOpenings(n, count, mallocInts(seams), static_cast<int>(starts.size()), starts.data()) == 0
               ? 0
               : kInternalFailure;
}

// Replaces the collinear edges A and B of an earlier cap by one edge and fills that cap again. A
// is stretched over both, and all visible closing faces of the opening are made anew. Both edges
// must border the same opening; -1 is returned before anything has been changed.
int splinterSurface::mergeCapEdges(int A, int B) {
    if (edges[A].faceCount < 1 || edges[B].faceCount < 1) return -1;
    const int FA = edges[A].faces[0], FB = edges[B].faces[0];
    if (faces[FA].opening != faces[FB].opening) return -1;
    const uint64_t o = faces[FA].opening;

    std::vector<int> collected;
    for (int f = 0; f < faceCount; ++f)
        if (faces[f].visible && faces[f].opening == o) collected.push_back(f);
    std::vector<int> boundary, interior;
    for (int e = 0; e < edgeCount; ++e) {
        if (!edges[e].visible || e == A || e == B) continue;
        int uses = 0;
        for (int k = 0; k < edges[e].faceCount; ++k) {
            const SurfaceFace& f = faces[edges[e].faces[k]];
            if (f.visible && f.opening == o) ++uses;
        }
        // Counted over this opening's faces only: one use means an edge on the cap's rim, two an
        // edge between two of its triangles.
        if (uses == 1) boundary.push_back(e);
        if (uses == 2) interior.push_back(e);
    }

    // A, the boundary and B must form one chain, else nothing changes.
    {
        // Walks from A's first end and must use up every edge. For A = 1-2, B = 2-3 and rim edges
        // 3-4 and 4-1, the walk passes 4-1, 3-4 and then B. A cap with a separate second contour
        // breaks the walk and is left alone.
        std::vector<int> chain = {A};
        chain.insert(chain.end(), boundary.begin(), boundary.end());
        chain.push_back(B);
        int cur = edges[A].vertexA;
        for (size_t p = 1; p < chain.size(); ++p) {
            size_t j = p;
            while (j < chain.size() && !edges[chain[j]].hasEnd(cur)) ++j;
            if (j == chain.size()) return -1;
            std::swap(chain[p], chain[j]);
            cur = edges[chain[p]].otherEnd(cur);
        }
    }

    double capNormal[3];
    // Copied now because the re-fill appends faces and may move the face array.
    std::memcpy(capNormal, faces[FA].capNormal, sizeof capNormal);
    for (int f : collected) detachFace(f);
    for (int e : interior) edges[e].visible = false;
    // With A = 1-2 and B = 2-3, vertex 2 is shared, 3 is far, and A becomes 1-3. Replacing only
    // the shared end preserves A's direction, so the seam chain in closeOpenings still fits.
    const int shared = edges[B].hasEnd(edges[A].vertexA) ? edges[A].vertexA : edges[A].vertexB;
    const int far = edges[B].otherEnd(shared);
    if (edges[A].vertexA == shared)
        edges[A].vertexA = far;
    else
        edges[A].vertexB = far;
    vertices[shared].visible = false;
    edges[B].visible = false;

    // The rim is chained again because A has a new end and B is gone. Direction is ignored here:
    // hasEnd accepts an edge either way round. An edge that does not continue the chain starts
    // another contour.
    std::vector<int> list = {A};
    list.insert(list.end(), boundary.begin(), boundary.end());
    std::vector<int> starts = {0};
    int cur = edges[A].vertexA;
    for (size_t p = 1; p < list.size(); ++p) {
        size_t j = p;
        while (j < list.size() && !edges[list[j]].hasEnd(cur)) ++j;
        if (j < list.size()) {
            std::swap(list[p], list[j]);
            cur = edges[list[p]].otherEnd(cur);
        } else {
            starts.push_back(static_cast<int>(p));
            cur = edges[list[p]].vertexA;
        }
    }
    // The old cap's normal is reversed to serve as the filling direction.
    const double v[3] = {-capNormal[0], -capNormal[1], -capNormal[2]};
    if (fillOpenings(v, static_cast<int>(list.size()), mallocInts(list), static_cast<int>(starts.size()),
                     starts.data()) != 0)
        return kInternalFailure;
    return A;
}
