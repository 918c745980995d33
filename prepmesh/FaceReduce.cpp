/*
 * Turns splinter faces into a smaller welded mesh. reduce() works in a fixed order: weld the
 * vertices, map tetrahedra to groups, read the faces, then for each group build planes, mark
 * covered faces and collect output, and finally publish() once. Corners keep their input vertex
 * index and are translated through weld_ when needed, so welding must be finished before the faces
 * are read. outFaces_ gathers the results, and the copy methods use the source numbers stored
 * there to carry other attributes across.
 */
#include "FaceReduce.h"

#include "BoundaryLoop.h"
#include "PieceList.h"
#include "dominantProjection.h"
#include "earClipPolygon.h"
#include "groupTetsByBoxes.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {
constexpr int kTetMask = 0x1fffffff;           // bits 0-28 of a flag word: tetrahedron number
constexpr unsigned kInteriorBit = 0x80000000u; // bit 31: the face lies inside the cage

double triangleArea2d(const Point2& a, const Point2& b, const Point2& c) {
    return 0.5 * std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
}
} // namespace

bool FaceReduce::registerUnbreakableBox(double x0, double y0, double z0, double x1, double y1, double z1) {
    try {
        boxes_.push_back(UnbreakableBox{x0, y0, z0, x1, y1, z1});
    } catch (const std::bad_alloc&) {
        return true;
    }
    return false;
}

void FaceReduce::reduce(int numVertices, const double* vertices, int numFaces, const int* faceVertexCounts,
                        const int* faceVertexIndices, const int* flags, int, const double* tetNodes, int numTets,
                        const int* tets, const int* faceGroups, const int* faceIDs, const int* faceVertFlags) {
    faces_.clear();
    const int nv = std::max(numVertices, 0);
    vertexCopy_.assign(vertices, vertices + 3 * (size_t)nv);

    // Weld tolerance: a millionth of the bounding-box diagonal.
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (int i = 0; i < nv; ++i)
        for (int a = 0; a < 3; ++a) {
            const double v = vertexCopy_[3 * (size_t)i + a];
            if (i == 0 || v < lo[a]) lo[a] = v;
            if (i == 0 || v > hi[a]) hi[a] = v;
        }
    const double diag = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                  (hi[2] - lo[2]) * (hi[2] - lo[2]));
    weld_ = WeldMap();
    weld_.setRange(diag / 1000000.0, lo[0], hi[0]);
    weld_.sizeMap(nv);
    for (int i = 0; i < nv; ++i) weld_.insert(&vertexCopy_[3 * (size_t)i], i);

    // groupMap starts as the identity, so tetrahedron t is group t unless the box join rewrites
    // it; its entries must stay below numGroups, which sizes the group lists.
    int numGroups = numTets > 0 ? numTets : 1;
    std::vector<int> groupMap((size_t)numGroups);
    for (int t = 0; t < numGroups; ++t) groupMap[(size_t)t] = t;
    std::vector<int> marked;
    if (numTets > 1)
        numGroups =
            groupTetsByBoxes(boxes_.data(), (int)boxes_.size(), tetNodes, numTets, tets, groupMap.data(), marked);
    outTetFacesStore_ = marked;

    std::vector<std::vector<int>> groups((size_t)numGroups);
    faces_.resize((size_t)std::max(numFaces, 0));
    size_t capacity = 0;
    int w = 0;
    for (int f = 0; f < numFaces; ++f) {
        ReduceFace& face = faces_[(size_t)f];
        const int n = faceVertexCounts[f];
        face.source = f;
        if (n < 3) {
            // chosen: a face too small to have a plane is dropped like a degenerate one.
            face.degenerate = true;
            // The face enters no group, but w still moves past its corners, since later faces
            // would otherwise read the wrong entries.
            w += std::max(n, 0);
            continue;
        }
        // The first corner decides the group of the whole face: a word of 0x80000005 gives
        // tetrahedron 5 and an interior face. A negative face group also makes the face interior.
        const unsigned word = (unsigned)flags[2 * (size_t)w];
        const int tet = (int)(word & (unsigned)kTetMask);
        const int group = tet < (int)groupMap.size() ? groupMap[(size_t)tet] : 0;
        face.interior = (word & kInteriorBit) != 0 || faceGroups[f] < 0;
        face.corners.reserve((size_t)std::max(n, 0));
        for (int i = 0; i < n; ++i) {
            const size_t fv = (size_t)(w + i);
            face.corners.push_back(ReduceCorner{faceVertexIndices[fv], flags[2 * fv], flags[2 * fv + 1], w + i,
                                                faceVertFlags ? faceVertFlags[fv] : 0});
        }
        // Two corners on one welded vertex make the face degenerate; break leaves only the inner
        // loop, and the outer condition ends the search.
        for (int i = 0; i < n && !face.degenerate; ++i)
            for (int j = i + 1; j < n; ++j)
                if (weldedOf(face.corners[(size_t)i]) == weldedOf(face.corners[(size_t)j])) {
                    face.degenerate = true;
                    break;
                }
        groups[(size_t)group].push_back(f);
        if (n > 2) capacity += (size_t)(n - 2);
        w += n;
    }
    outFaces_.reserve(capacity);

    for (const std::vector<int>& group : groups) {
        if (group.empty()) continue;
        std::vector<FacePlane> planes;
        buildPlanes(group, planes);
        markCovered(planes);

        std::vector<int> setIds;                // in order of creation
        std::vector<std::vector<int>> setFaces; // faces of each set, in list order
        for (int f : group) {
            const ReduceFace& face = faces_[(size_t)f];
            const int id = faceIDs ? faceIDs[face.source] : -1;
            // Faces with an ID wait for outputIdSet() and bypass the drop test below. That test
            // removes degenerate faces and covered ones that are also interior; an exterior face
            // stays even when covered.
            if (id >= 0) {
                size_t s = 0;
                while (s < setIds.size() && setIds[s] != id) ++s;
                if (s == setIds.size()) {
                    setIds.push_back(id);
                    setFaces.emplace_back();
                }
                setFaces[s].push_back(f);
                continue;
            }
            if (face.degenerate || (face.covered && face.interior)) continue;
            outFaces_.push_back(OutFace{face.corners, face.source});
        }
        // Counts down on an unsigned index: with three sets it visits 2, 1, 0, so the set met last
        // is written first.
        for (size_t s = setFaces.size(); s-- > 0;) outputIdSet(setFaces[s]);
    }
    publish();
}

// Sorts the faces of a group into planes. The first three corners stand for the whole face, and a
// plane keeps the normal and offset of the face that opened it, so the result depends on face
// order.
void FaceReduce::buildPlanes(const std::vector<int>& group, std::vector<FacePlane>& planes) {
    planes.reserve(100);
    for (int f : group) {
        const ReduceFace& face = faces_[(size_t)f];
        if (face.corners.size() < 3) continue;
        PlaneTriangle tri;
        tri.face = f;
        for (int c = 0; c < 3; ++c) {
            tri.welded[c] = weldedOf(face.corners[(size_t)c]);
            const double* p = weld_.weldedPosition(tri.welded[c]);
            for (int a = 0; a < 3; ++a) tri.p[c][a] = p ? p[a] : 0.0;
        }
        CoverTriangle ct;
        for (int c = 0; c < 3; ++c)
            for (int a = 0; a < 3; ++a) ct.p[c][a] = tri.p[c][a];
        double n[3], d;
        facePlane(ct, n, d);
        FacePlane* target = nullptr;
        // A dot product of 0.99 allows about 8 degrees between unit normals; the offset limit of
        // 0.001 is absolute and does not scale with the mesh.
        for (FacePlane& pl : planes)
            if (n[0] * pl.n[0] + n[1] * pl.n[1] + n[2] * pl.n[2] >= 0.99 && std::fabs(d - pl.d) < 0.001) {
                target = &pl;
                break;
            }
        if (!target) {
            planes.push_back(FacePlane{{n[0], n[1], n[2]}, d, {}});
            // Taken after push_back, because growth of the vector can move the planes.
            target = &planes.back();
            target->triangles.reserve(4);
        }
        target->triangles.push_back(tri);
    }
}

void FaceReduce::markCovered(std::vector<FacePlane>& planes) {
    for (const FacePlane& p : planes) {
        const FacePlane* q = nullptr;
        // Walls back to back have opposite normals and offsets: facing up at z = 2 gives n =
        // (0,0,1), d = -2, facing down gives n = (0,0,-1), d = 2, so the dot product is -1 and the
        // offsets add to 0. Only the first matching plane is used.
        for (const FacePlane& c : planes)
            if (p.n[0] * c.n[0] + p.n[1] * c.n[1] + p.n[2] * c.n[2] <= -0.99 && std::fabs(p.d + c.d) < 0.001) {
                q = &c;
                break;
            }
        if (!q) continue;
        PieceList opposite;
        for (const PlaneTriangle& t : q->triangles) {
            CoverTriangle ct;
            for (int c = 0; c < 3; ++c)
                for (int a = 0; a < 3; ++a) ct.p[c][a] = t.p[c][a];
            opposite.add(ct);
        }
        for (const PlaneTriangle& t : p.triangles) {
            CoverTriangle ct;
            for (int c = 0; c < 3; ++c)
                for (int a = 0; a < 3; ++a) ct.p[c][a] = t.p[c][a];
            faces_[(size_t)t.face].covered = isFaceCovered(ct, opposite);
        }
    }
}

// Merges the faces of one ID into a single outline when all are triangles and their boundary is
// one loop; otherwise copies them unchanged.
void FaceReduce::outputIdSet(const std::vector<int>& set) {
    bool allTriangles = true;
    for (int f : set) allTriangles = allTriangles && faces_[(size_t)f].corners.size() == 3;
    if (allTriangles) {
        std::vector<int> corners;
        corners.reserve(3 * set.size());
        std::vector<const ReduceCorner*> cornerOf((size_t)weld_.count(), nullptr);
        for (int f : set)
            for (const ReduceCorner& c : faces_[(size_t)f].corners) {
                const int wi = weldedOf(c);
                corners.push_back(wi);
                // The first corner found at a welded vertex supplies the flags and source position
                // for the merged triangles there. The pointers stay valid because faces_ is not
                // changed during output.
                if (wi >= 0 && !cornerOf[(size_t)wi]) cornerOf[(size_t)wi] = &c;
            }
        BoundaryLoop boundary;
        // A closed surface also returns 0, with loopLength 0; the length test sends it, and a
        // three-sided outline, to the unmerged copy.
        if (boundary.extract((int)set.size(), corners.data()) == 0 && boundary.loopLength >= 4) {
            mergeLoop(boundary.loop, boundary.loopLength, cornerOf, faces_[(size_t)set.back()].source);
            return;
        }
    }
    for (int f : set) outFaces_.push_back(OutFace{faces_[(size_t)f].corners, faces_[(size_t)f].source});
}

void FaceReduce::mergeLoop(const int* loop, int m, const std::vector<const ReduceCorner*>& cornerOf, int source) {
    std::vector<const double*> pts((size_t)m);
    for (int i = 0; i < m; ++i) pts[(size_t)i] = weld_.weldedPosition(loop[i]);
    double N[3];
    loopNormal(m, pts.data(), N);
    std::vector<Point2> proj((size_t)m);
    std::vector<int> vflag((size_t)m);
    for (int i = 0; i < m; ++i) {
        projectAlongNormal(N, pts[(size_t)i], proj[(size_t)i].x, proj[(size_t)i].y);
        // The tag carries the welded index through earClipPolygon(), so its triangles can be
        // traced back to their corners.
        proj[(size_t)i].tag = loop[i];
        vflag[(size_t)i] = cornerOf[(size_t)loop[i]]->vertexFlag;
    }
    double area = 0.0;
    for (int i = 0, p = m - 1; i < m; p = i++)
        area += proj[(size_t)p].x * proj[(size_t)i].y - proj[(size_t)i].x * proj[(size_t)p].y;
    // The pruning limit is relative: a projected outline of area 4 gives 0.000004.
    const double tol = std::fabs(0.5 * area) / 1000000.0;

    // Pruning straight-line outline vertices: only those the splinterizer marked with a
    // negative vertex flag may go; the others are corners the caller wants kept.
    std::vector<int> kept((size_t)m);
    kept[0] = 0;
    kept[1] = 1;
    // k is the index of the last kept vertex. In the outline (0,0), (1,0), (2,0), (2,2), (0,2)
    // with only vertex 1 marked, i = 2 finds a zero-area triangle and overwrites vertex 1, leaving
    // 0, 2, 3, 4.
    int k = 1;
    for (int i = 2; i < m; ++i) {
        if (vflag[(size_t)kept[(size_t)k]] < 0 &&
            triangleArea2d(proj[(size_t)kept[(size_t)k - 1]], proj[(size_t)kept[(size_t)k]], proj[(size_t)i]) < tol)
            kept[(size_t)k] = i;
        else
            kept[(size_t)++k] = i;
    }
    // chosen: closing stops at three vertices; fewer would make no polygon either way.
    while (k >= 2 && vflag[(size_t)kept[0]] < 0 &&
           triangleArea2d(proj[(size_t)kept[(size_t)k]], proj[(size_t)kept[0]], proj[(size_t)kept[1]]) < tol) {
        // The last vertex moves into slot 0, which keeps the cyclic order: 0, 2, 3, 4 becomes 4,
        // 2, 3.
        kept[0] = kept[(size_t)k];
        --k;
    }
    std::vector<Point2> polygon;
    polygon.reserve((size_t)k + 1);
    for (int i = 0; i <= k; ++i) polygon.push_back(proj[(size_t)kept[(size_t)i]]);
    std::vector<Point2> tris;
    earClipPolygon(polygon, tris);
    for (size_t t = 0; t + 2 < tris.size(); t += 3) {
        OutFace out{{}, source};
        for (size_t c = 0; c < 3; ++c) out.corners.push_back(*cornerOf[(size_t)tris[t + c].tag]);
        outFaces_.push_back(std::move(out));
    }
}

// Flattens outFaces_ into the result arrays. The public pointers are taken last, once each store
// has its final size, since growth could move it. A corner writes one index and two flag words,
// while numOutFlags counts corners: one quad gives 4 indices, 8 words and numOutFlags 4. Welded
// vertices that no output face uses are still included.
void FaceReduce::publish() {
    outVerticesStore_.resize(3 * (size_t)weld_.count());
    for (int i = 0; i < weld_.count(); ++i) {
        const double* p = weld_.weldedPosition(i);
        for (int a = 0; a < 3; ++a) outVerticesStore_[3 * (size_t)i + a] = p[a];
    }
    outCountsStore_.clear();
    outIndicesStore_.clear();
    outFlagsStore_.clear();
    for (const OutFace& f : outFaces_) {
        outCountsStore_.push_back((int)f.corners.size());
        for (const ReduceCorner& c : f.corners) {
            outIndicesStore_.push_back(weldedOf(c));
            outFlagsStore_.push_back(c.flag0);
            outFlagsStore_.push_back(c.flag1);
        }
    }
    numOutVertices = weld_.count();
    outVertices = outVerticesStore_.data();
    numOutFaces = (int)outFaces_.size();
    outFaceVertexCounts = outCountsStore_.data();
    numOutFaceVertices = numOutFlags = (int)outIndicesStore_.size();
    outVertexIndices = outIndicesStore_.data();
    outFlags = outFlagsStore_.data();
    numOutTetFaces = (int)outTetFacesStore_.size();
    outTetFaces = outTetFacesStore_.data();
}

// The division rounds down, so 10 bytes take two values. Triangles merged from one ID set read the
// same source entry, that of the set's last face.
void FaceReduce::copyFaceValues(int* dest, const int* src, size_t destBytes) const {
    const size_t n = std::min(destBytes / 4, outFaces_.size());
    for (size_t i = 0; i < n; ++i) dest[i] = src[outFaces_[i].source];
}

void FaceReduce::copyFaceVertexValues(int* dest, const int* src, size_t destBytes) const {
    const size_t limit = destBytes / 4;
    size_t p = 0;
    for (const OutFace& f : outFaces_)
        for (const ReduceCorner& c : f.corners) {
            if (p >= limit) return;
            dest[p++] = src[c.faceVertex];
        }
}
