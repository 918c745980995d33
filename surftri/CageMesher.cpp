/*
 * Grows a triangle cage around the input from one start triangle. A step takes a front edge,
 * swings a new corner about it until it just clears the input, and adds a vertex or joins a
 * neighbouring front edge; when the front yields nothing more, stepping passes to closing and
 * repair. The lists, the two grids and the links between elements must change together. inputQuery
 * is shared: gather() fills it for a box and touchesInflatedInput() sees only those input
 * triangles, so a gather covering the candidate must come first. scratch_ is overwritten by
 * several queries and holds nothing across calls.
 */
#include "CageMesher.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cagePredicates.h"
#include "cageVector.h"

namespace autotet {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxCageGridCells = 64;

// No constructor runs on this memory: flags, counters and stamps start at 0, PointerArray members
// need init() before use, and the element is released with free(), not delete.
template <class T>
T* makeZeroed() {
    T* p = static_cast<T*>(std::calloc(1, sizeof(T)));
    if (!p) throw std::bad_alloc();
    return p;
}

double* unitNormal(double* out, const double* x, const double* y, const double* z) {
    return triangleNormal(out, x, y, z);
}

// The end of e1 that it does not share with e0's `shared` end.
CageVertex* farEnd(const CageEdge* e1, const CageVertex* shared) { return e1->otherEnd(shared); }

void triangleBoxOf(double* box, const double* a, const double* b, const double* c) {
    const double* corners[3] = {a, b, c};
    triangleBox(box, corners);
}

// Point on segment uv at 0.98 u + v / 50: a corner pulled 2% toward another.
void pullToward(double* out, const double* u, const double* v) {
    for (int i = 0; i < 3; ++i) out[i] = 0.98 * u[i] + v[i] / 50;
}

} // namespace

// ---------------------------------------------------------------- lifecycle

CageMesher::CageMesher()
    : edgeCursor(0), earLoop(nullptr), area(0), gap(0), inputTriangles(nullptr), inputGrid(nullptr), stepLength(0),
      eps(0), pushOut(0), phase(0), relaxed(0), currentLoopId(0), nextLoopId(1), progressMark(0),
      blockedSpheres(nullptr), startTriangle(nullptr), failed(0) {
    for (PointerArray* list :
         {&vertices, &removedVertices, &edges, &removedEdges, &triangles, &removedTriangles, &splitStack, &closeStack,
          &parkedLoops, &stuckLoops, &inputQuery, &scratch_, &scratchVertices_})
        list->init();
    earHeap.init();
}

CageMesher::~CageMesher() {
    // deleteVertex() and deleteEdge() move an element from its live list to its removed list
    // instead of freeing it, so walking both lists frees each one once.
    for (PointerArray* list : {&vertices, &removedVertices}) {
        for (int i = 0; i < list->count; ++i) {
            CageVertex* v = list->at<CageVertex>(i);
            v->triangles.destroy();
            v->edges.destroy();
            std::free(v);
        }
    }
    for (PointerArray* list : {&edges, &removedEdges}) {
        for (int i = 0; i < list->count; ++i) {
            CageEdge* e = list->at<CageEdge>(i);
            e->triangles.destroy();
            std::free(e);
        }
    }
    for (PointerArray* list : {&triangles, &removedTriangles})
        for (int i = 0; i < list->count; ++i) std::free(list->elements[i]);
    for (PointerArray* list : {&splitStack, &closeStack, &parkedLoops, &stuckLoops})
        for (int i = 0; i < list->count; ++i) freeLoop(list->at<FrontLoop>(i));
    while (blockedSpheres) {
        BlockedSphere* next = blockedSpheres->next;
        std::free(blockedSpheres);
        blockedSpheres = next;
    }
    for (PointerArray* list :
         {&vertices, &removedVertices, &edges, &removedEdges, &triangles, &removedTriangles, &splitStack, &closeStack,
          &parkedLoops, &stuckLoops, &inputQuery, &scratch_, &scratchVertices_})
        list->destroy();
    earHeap.destroy();
}

void CageMesher::freeLoop(FrontLoop* loop) { freeFrontLoop(loop); }

// A mesher that already has vertices ignores a second call. The lengths all derive from the area:
// for 0.02, stepLength is 0.1414 / 0.759825 = 0.186 and eps a millionth of that. The grid's
// corners are read here, so it must be built before.
void CageMesher::init(PointerArray* input, double targetArea, double g, UniformGrid* grid, const double* seed) {
    if (vertices.count > 0) return;
    inputTriangles = input;
    area = targetArea;
    gap = g;
    inputGrid = grid;
    stepLength = std::sqrt(area) / 0.759825;
    eps = stepLength / 1000000;
    pushOut = (stepLength + gap) / 10000;
    phase = 0;
    currentLoopId = 0;
    nextLoopId = 1;
    progressMark = 0;

    const double* lo = inputGrid->lowerCorner();
    const double* hi = inputGrid->upperCorner();
    const double x = hi[0] - lo[0], y = hi[1] - lo[1], z = hi[2] - lo[2];
    // Capped in floating point: a tiny area asks for far more cells than the yes/no questions
    // the cage grids answer can use.
    const double wanted = std::trunc(std::cbrt(16 * 2 * (x * y + x * z + y * z) / area));
    const int cells = !(wanted >= 1) ? 1 : wanted > kMaxCageGridCells ? kMaxCageGridCells : int(wanted);
    triangleGrid.build(lo, hi, cells);
    vertexGrid.build(lo, hi, cells);
    seedTriangle(seed);
}

// A given seed holds three corners as nine numbers. Otherwise the start triangle is placed beside
// the input corner that comes first by x, then y, then z. No input corner has a smaller x, so a
// triangle in the plane x = lowest - gap - eps keeps the gap from the whole input.
void CageMesher::seedTriangle(const double* seed) {
    double a[3], b[3], c[3];
    if (seed) {
        vecCopy(a, seed);
        vecCopy(b, seed + 3);
        vecCopy(c, seed + 6);
    } else {
        const double* lowest = nullptr;
        for (int t = 0; t < inputTriangles->count; ++t) {
            const InputTriangle* tri = inputTriangles->at<InputTriangle>(t);
            for (const double* p : tri->corners)
                if (!lowest || std::lexicographical_compare(p, p + 3, lowest, lowest + 3)) lowest = p;
        }
        if (!lowest) return; // no input: nothing to wrap, the run ends at once
        const double centre[3] = {lowest[0] - gap - eps, lowest[1], lowest[2]};
        // The corners lie on a circle of this radius about the centre: a stepLength of 0.3 gives r
        // = 0.2 and sides of about 0.35.
        const double r = stepLength / 1.5;
        const double ca[3] = {centre[0], centre[1] + r, centre[2]};
        const double cb[3] = {centre[0], centre[1] - 0.5 * r, centre[2] - 0.866 * r};
        const double cc[3] = {centre[0], centre[1] - 0.5 * r, centre[2] + 0.866 * r};
        vecCopy(a, ca);
        vecCopy(b, cb);
        vecCopy(c, cc);
    }
    CageVertex* va = newVertex(a);
    CageVertex* vb = newVertex(b);
    CageVertex* vc = newVertex(c);
    CageEdge* ab = newEdge(va, vb);
    CageEdge* bc = newEdge(vb, vc);
    CageEdge* ca = newEdge(vc, va);
    startTriangle = newTriangle(ab, bc, ca);
}

// ---------------------------------------------------------------- step loop

int CageMesher::step() {
    // While the front advances, 1 means a triangle was added and 0 that this edge yielded none;
    // the next call goes on with another edge. The call that finds no edge left starts the closing
    // phase and does its first piece of work at once.
    if (phase == 0) {
        if (CageEdge* e = nextFrontEdge()) {
            double m[3];
            vecMidpoint(m, e->start->position, e->end->position);
            return advanceEdge(e, e->start, e->end, e->triangles.at<CageTriangle>(0)->normal, m) ? 1 : 0;
        }
        phase = 1;
        relaxed = 0;
        startClosing();
    }
    return closeOrRepair();
}

// Walks the edges in a circle from where the last call stopped. The stamp is the triangle count at
// an edge's last try: an edge stamped 10 is due again once there are 11 triangles, but meeting it
// while there are still 10 means the round brought nothing. New edges carry stamp 0 and so are
// tried.
CageEdge* CageMesher::nextFrontEdge() {
    for (int probe = 0, total = edges.count; probe < total; ++probe) {
        if (edgeCursor >= edges.count) edgeCursor = 0;
        CageEdge* e = edges.at<CageEdge>(edgeCursor++);
        if (e->triangles.count >= 2 || e->loopId != currentLoopId) continue;
        if (e->stamp >= triangles.count) return nullptr; // the whole loop was tried since the last triangle
        e->stamp = triangles.count;
        return e;
    }
    return nullptr;
}

// Adds the distances of the centroid and the three corners, so a low score means close to the
// input. Each distance is capped at stepLength, which limits the sum to four times that.
double CageMesher::triangleScore(const CageTriangle* t) {
    double c[3];
    const double* corners[3] = {t->vertices[0]->position, t->vertices[1]->position, t->vertices[2]->position};
    double score = distanceToInput(vecCentroid(c, corners, 3));
    for (const double* p : corners) score += distanceToInput(p);
    return score;
}

// Searches no farther than stepLength and returns stepLength when nothing is nearer, so the result
// is a capped distance. Blocked spheres count as input: a point inside one is at distance 0. The
// query overwrites scratch_.
double CageMesher::distanceToInput(const double* p) {
    double d = stepLength, box[6];
    scratch_.clear();
    inputGrid->query(&scratch_, pointBox(box, p, stepLength));
    for (int i = 0; i < scratch_.count; ++i) {
        const auto* tri = static_cast<const double* const*>(scratch_.at<GridEntry>(i)->item);
        d = std::min(d, pointTriangleDistance(tri, p));
    }
    for (const BlockedSphere* s = blockedSpheres; s; s = s->next)
        d = std::min(d, std::max(0.0, vecDistance(p, s->centre) - s->radius));
    return d;
}

void CageMesher::gather(const double* box) {
    // An input triangle within the gap of a candidate lies within the gap of its box, not always
    // inside it: gathering only the box let triangles pass closer than the gap over their
    // interiors while their corners kept it.
    double grown[6];
    for (int a = 0; a < 3; ++a) {
        grown[a] = box[a] - gap;
        grown[a + 3] = box[a + 3] + gap;
    }
    inputQuery.clear();
    inputGrid->query(&inputQuery, grown);
}

// ---------------------------------------------------------------- element bookkeeping

CageVertex* CageMesher::newVertex(const double* p) {
    // The position must be set before the vertex enters the grid, and the index is taken before
    // the push so that it equals the vertex's place in the list. The grid item is the vertex
    // itself, which vertexInCircumsphere() casts back.
    CageVertex* v = makeZeroed<CageVertex>();
    vecCopy(v->position, p);
    v->triangles.init();
    v->edges.init();
    v->index = vertices.count;
    vertexGrid.insertPoint(v, v);
    vertices.push(v);
    return v;
}

CageEdge* CageMesher::newEdge(CageVertex* a, CageVertex* b) {
    CageEdge* e = makeZeroed<CageEdge>();
    e->start = a;
    e->end = b;
    e->triangles.init();
    a->edges.push(e);
    b->edges.push(e);
    e->serial = edges.count;
    edges.push(e);
    e->loopId = currentLoopId;
    return e;
}

// The corners come from the first two edges, which must share an end; their order sets the winding
// and so the normal. For e0 from a to b and e1 from a to v they are b, a, v. The third edge only
// has to join the remaining ends.
CageTriangle* CageMesher::newTriangle(CageEdge* e0, CageEdge* e1, CageEdge* e2) {
    CageTriangle* t = makeZeroed<CageTriangle>();
    t->edges[0] = e0, t->edges[1] = e1, t->edges[2] = e2;
    if (e1->touches(e0->start)) {
        t->vertices[0] = e0->end, t->vertices[1] = e0->start, t->vertices[2] = farEnd(e1, e0->start);
    } else {
        t->vertices[0] = e0->start, t->vertices[1] = e0->end, t->vertices[2] = farEnd(e1, e0->end);
    }
    const double *p = t->vertices[0]->position, *q = t->vertices[1]->position, *r = t->vertices[2]->position;
    unitNormal(t->normal, p, q, r);
    // A degenerate triangle takes the origin as its centre, and r2 becomes the squared distance of
    // its first corner from there.
    if (!circumcentre(t->circumcentre, p, q, r)) t->circumcentre[0] = t->circumcentre[1] = t->circumcentre[2] = 0;
    t->r2 = vecDistance2(p, t->circumcentre);
    triangles.push(t);
    for (CageEdge* e : t->edges) e->triangles.push(t);
    for (int i = 0; i < 3; ++i) {
        t->vertices[i]->triangles.push(t);
        updateVertexNormal(t->vertices[i]);
        // Corners point at the vertices' own positions. A moved vertex thus moves its triangles
        // without copying, and tests can recognise a shared corner by its address.
        t->corners[i] = t->vertices[i]->position;
    }
    triangleGrid.insertTriangle(t->corners);
    return t;
}

// The triangle grid stores the address of the corners member, so the start of the triangle lies
// that member's offset before it.
CageTriangle* CageMesher::triangleOfKey(void* gridItem) {
    return reinterpret_cast<CageTriangle*>(static_cast<char*>(gridItem) - offsetof(CageTriangle, corners));
}

// An edge takes its end vertices along when it was their last edge. The removed flag makes a
// second call harmless; without it the edge would enter removedEdges twice and be freed twice.
void CageMesher::deleteEdge(CageEdge* e) {
    if (e->removed) return;
    e->removed = 1;
    for (CageVertex* v : {e->start, e->end}) {
        v->edges.removeFromFront(e);
        if (v->edges.count == 0) deleteVertex(v);
    }
    edges.removeFromFront(e);
    removedEdges.push(e);
}

void CageMesher::deleteVertex(CageVertex* v) {
    if (v->removed) return;
    v->removed = 1;
    vertexGrid.removePoint(v);
    vertices.removeKeepingOrder(v);
    removedVertices.push(v);
}

// An edge's direction goes with its first triangle. When that one leaves and the second moves into
// its place, the ends are swapped, because two neighbours with the same winding run their common
// edge in opposite directions.
void CageMesher::removeTriangleFromEdge(CageEdge* e, CageTriangle* t) {
    if (e->triangles.count == 2 && e->triangles.elements[0] == t) std::swap(e->start, e->end);
    e->triangles.removeFromBack(t);
}

// Averages the triangle normals weighted by the angle each triangle has at the vertex. The sum is
// divided by the total angle, not brought to length 1: two right angles with normals along x and y
// give (0.5, 0.5, 0). With no usable angle the old normal stays.
void CageMesher::updateVertexNormal(CageVertex* v) {
    double sum[3] = {0, 0, 0}, angles = 0;
    for (int i = 0; i < v->triangles.count; ++i) {
        const CageTriangle* t = v->triangles.at<CageTriangle>(i);
        const double* others[2];
        int k = 0;
        for (const CageVertex* w : t->vertices)
            if (w != v && k < 2) others[k++] = w->position;
        if (k < 2) continue;
        double u1[3], u2[3];
        vecNormalise(u1, vecSub(u1, others[0], v->position));
        vecNormalise(u2, vecSub(u2, others[1], v->position));
        // Rounding can push the cosine of a flat angle just past 1.
        const double angle = std::acos(std::clamp(vecDot(u1, u2), -1.0, 1.0));
        if (!std::isfinite(angle)) continue;
        for (int a = 0; a < 3; ++a) sum[a] += angle * t->normal[a];
        angles += angle;
    }
    if (angles > 0) vecScale(v->normal, 1 / angles, sum);
}

void CageMesher::relocateVertex(CageVertex* v, const double* p) {
    // Grid entries are taken out while the position is still the old one and put back after the
    // copy; the other order would leave the grids looking for them in the wrong place.
    vertexGrid.removePoint(v);
    for (int i = 0; i < v->triangles.count; ++i) triangleGrid.removeTriangle(v->triangles.at<CageTriangle>(i)->corners);
    vecCopy(v->position, p);
    vertexGrid.insertPoint(v, v);
    for (int i = 0; i < v->triangles.count; ++i) {
        CageTriangle* t = v->triangles.at<CageTriangle>(i);
        triangleGrid.insertTriangle(t->corners);
        unitNormal(t->normal, t->corners[0], t->corners[1], t->corners[2]);
        // Early rounds still average some outdated triangle normals. Each vertex is updated again
        // with every later triangle it belongs to, so its last update sees them all refreshed.
        for (CageVertex* w : t->vertices) updateVertexNormal(w);
    }
}

CageEdge* CageMesher::findEdge(const CageVertex* a, const CageVertex* b) const {
    for (int i = 0; i < a->edges.count; ++i) {
        CageEdge* e = a->edges.at<CageEdge>(i);
        if (e->otherEnd(a) == b) return e;
    }
    return nullptr;
}

// ---------------------------------------------------------------- advancing front

bool CageMesher::advanceEdge(CageEdge* e, CageVertex* a, CageVertex* b, const double* edgeNormal, const double* m) {
    double savedA[3], savedB[3], p[3];
    vecCopy(savedA, a->position);
    vecCopy(savedB, b->position);
    int moved = 0;
    bool havePoint = false;
    // In the first two attempts pivotPoint() may move an end of the edge instead of giving a
    // point, and the swing is then repeated from the new place. The third attempt may not move
    // anything, so it yields a point or fails. The bits of moved record which ends to put back: 1
    // for a, 2 for b.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int end = 0;
        havePoint = pivotPoint(a, b, edgeNormal, m, attempt < 2, p, &end);
        if (end == 0) break;
        moved |= end;
    }
    if (!havePoint) {
        // A zero normal has dot product 0 with any candidate's normal, so the direction test in
        // fillFromNeighbour() rejects nothing.
        const double zero[3] = {0, 0, 0};
        return fillFromNeighbour(e, a, b, zero);
    }
    double n[3];
    unitNormal(n, b->position, a->position, p);
    if (addVertexTriangle(e, a, b, p)) return true;
    if (fillFromNeighbour(e, a, b, n)) return true;
    // No triangle came of the moves, so the ends return to their saved places. These held before,
    // hence no checks.
    if (moved & 1) moveVertex(a, savedA, true);
    if (moved & 2) moveVertex(b, savedB, true);
    return false;
}

// Swings a point about the edge onto the inflated input. A point that stands too far out is drawn
// toward the input. If it still bulges, the end nearer to the contact is shifted instead, which is
// reported through movedEnd with a false result so that the caller tries again.
bool CageMesher::pivotPoint(CageVertex* a, CageVertex* b, const double* edgeNormal, const double* m, bool mayMove,
                            double* out, int* movedEnd) {
    *movedEnd = 0;
    const double h = stepLength, g = gap;
    double d[3], q[3], p[3], contact[6];
    // The cross product lies in the triangle's plane at right angles to the edge: with b - m along
    // x and the normal along z it points along -y. The first position of the point is one
    // stepLength that way from m.
    vecNormalise(d, vecCross(d, vecSub(d, b->position, m), edgeNormal));
    for (int i = 0; i < 3; ++i) q[i] = m[i] + h * d[i];
    std::memset(contact, 0, sizeof contact);
    if (!pivot(a->position, b->position, q, false, 120, p, nullptr, contact)) return false;
    if (!bulges(a, b, p)) {
        vecCopy(out, p);
        return true;
    }
    const double da = distanceToInput(a->position), db = distanceToInput(b->position);
    // The point should end up about as far from the input as the edge's ends are. If either end is
    // within 10% of the gap, the goal is 1.41 times the gap instead: for a gap of 0.01 and an end
    // at 0.0105 it is 0.0141.
    double target = (da + db) / 2;
    if ((da / g > 0.9 && da / g < 1.1) || (db / g > 0.9 && db / g < 1.1)) target = std::sqrt(2.0) * g;
    double p2[3];
    refineTowardInput(p2, a, b, p, target);

    if (mayMove && bulges(a, b, p2)) {
        const double* c0 = contact;
        const double* c1 = contact + 3;
        CageVertex* end = a;
        int report = 1;
        if (vecDistance2(a->position, c0) > vecDistance2(b->position, c0)) end = b, report = 2;
        const CageEdge* ab = findEdge(a, b);
        if (ab && ab->triangles.count > 0) {
            const CageTriangle* t = ab->triangles.at<CageTriangle>(0);
            const CagePlane plane = planeThrough(t->corners[0], t->corners[1], t->corners[2]);
            double q0[3], q1[3], u[3], step[3], destination[3];
            // Both contact points are dropped onto the plane of the edge's triangle so that the
            // end moves within that plane. Their distance is checked next, since coinciding points
            // give no direction.
            vecSub(q0, c0, vecScale(step, planeValue(plane, c0), plane.n));
            vecSub(q1, c1, vecScale(step, planeValue(plane, c1), plane.n));
            if (vecDistance(q0, q1) > eps) {
                vecNormalise(u, vecSub(u, q0, q1));
                // The shift leaves the end g + eps beyond q1 along u. With along = -0.02 the end
                // is already 0.02 past q1, so a gap of 0.03 moves it by 0.01 plus eps.
                const double along = vecDot(u, vecSub(step, q1, end->position));
                vecAdd(destination, end->position, vecScale(step, g + eps + along, u));
                if (moveVertex(end, destination, false) == -1) {
                    *movedEnd = report;
                    return false;
                }
            }
        }
    }
    vecCopy(out, p2);
    return true;
}

// Turns q about the line from s to e until the triangle first clears the inflated input, then
// narrows the angle down. q is also the work space and holds the last position tried. A false
// result means no free angle was found or, from a fixed start, that nothing was touched at the
// first one.
bool CageMesher::pivot(const double* s, const double* e, double* q, bool freeStart, double startAngle, double* out,
                       double* sweptAngle, double* contact) {
    // Rodrigues' rotation about the line through s with direction k: with v = q - s split into
    // its part along k and the rest, P(theta) = s + along + rest cos(theta) + (k x v) sin(theta).
    double k[3], v[3], along[3], rest[3], side[3];
    vecNormalise(k, vecSub(k, e, s));
    vecSub(v, q, s);
    vecScale(along, vecDot(k, v), k);
    vecSub(rest, v, along);
    vecCross(side, k, v);
    auto at = [&](double degrees) {
        const double r = degrees * kPi / 180, c = std::cos(r), sn = std::sin(r);
        for (int i = 0; i < 3; ++i) q[i] = s[i] + along[i] + rest[i] * c + side[i] * sn;
        return q;
    };

    double centre[3], box[6];
    vecMidpoint(centre, s, e);
    // Turning about the edge keeps q at the same distance from the edge's midpoint, so this one
    // box covers the whole sweep and a single gather serves every angle tried below.
    gather(pointBox(box, centre, std::max(vecDistance(centre, s), vecDistance(centre, q))));

    const double first = freeStart ? startAngle : 120;
    double theta = first, touching = first, free = first;
    bool found = false;
    // From 120 degrees this tries 120, 100 and so on down to -160, fifteen positions at most; from
    // 0 it tries nine. touching trails one step behind and holds the last angle that was not free.
    for (double previous = first; theta >= -170; previous = theta, theta -= 20) {
        touching = previous;
        free = theta;
        if (!touchesInflatedInput(e, s, at(theta), contact)) {
            found = true;
            break;
        }
    }
    double result[3];
    vecCopy(result, at(free));
    if (!found) return false;
    if (free == first && !freeStart) return false; // never touched: nothing to pivot against

    double mid = free;
    // Six halvings shrink the 20 degree step to about 0.3 degrees. result is taken only from free
    // angles, as mid may end on a touching one.
    for (int i = 0; i < 6; ++i) {
        mid = (touching + free) / 2;
        if (touchesInflatedInput(e, s, at(mid), contact)) {
            touching = mid;
        } else {
            free = mid;
            vecCopy(result, q);
        }
    }
    if (sweptAngle) *sweptAngle = std::fabs(mid - startAngle);
    double n[3];
    unitNormal(n, e, s, result);
    // The point stands right at the limit of the gap; the small push along the triangle's normal
    // moves it off that limit.
    for (int i = 0; i < 3; ++i) out[i] = result[i] + pushOut * n[i];
    return true;
}

// With stepLength 0.2 and ends at 0.01 and 0.03 from the input, a point at 0.05 is 0.03 above
// their mean of 0.02. That exceeds the allowed 0.02, so it bulges.
bool CageMesher::bulges(CageVertex* a, CageVertex* b, const double* p) {
    return distanceToInput(p) - (distanceToInput(a->position) + distanceToInput(b->position)) / 2 > stepLength / 10;
}

void CageMesher::refineTowardInput(double* out, CageVertex* a, CageVertex* b, const double* p, double target) {
    double best[3], n[3], m[3];
    vecCopy(best, p);
    const double d0 = distanceToInput(p);
    double dBest = d0;
    unitNormal(n, b->position, a->position, p);
    vecMidpoint(m, a->position, b->position);
    // Walks from p toward the edge's midpoint in tenths, at most 70% of the way, and remembers the
    // point closest to the input. It stops at the first point inside a cage circumsphere, since
    // points beyond it are not to be used.
    for (int k = 1; k <= 7; ++k) {
        double q[3];
        for (int i = 0; i < 3; ++i) q[i] = (k / 10.0) * m[i] + ((10 - k) / 10.0) * p[i];
        if (insideCageCircumsphere(q, n, false, nullptr)) break;
        const double dq = distanceToInput(q);
        if (dq < dBest) {
            dBest = dq;
            vecCopy(best, q);
        }
    }
    if (dBest >= d0) {
        vecCopy(out, p);
        return;
    }
    // A target below the closest distance found could not be reached. Raising it keeps best on the
    // near side, so the halving below closes in on the target between best and p, to 1/64 of their
    // distance.
    target = std::max(target, dBest);
    double outer[3], inner[3];
    vecCopy(outer, p);
    vecCopy(inner, best);
    for (int i = 0; i < 6; ++i) {
        double q[3];
        vecMidpoint(q, outer, inner);
        if (distanceToInput(q) >= target)
            vecCopy(outer, q);
        else
            vecCopy(inner, q);
    }
    vecCopy(out, outer);
}

// Collects two front edges of the current loop that meet a-b, looking at a first. They are
// returned by rising serial, not by end, so callers must ask which of a and b each one touches.
bool CageMesher::adjacentFrontEdges(CageVertex* a, CageVertex* b, CageEdge** neighbours) {
    int found = 0;
    auto consider = [&](CageVertex* at, bool skipTouchingA) {
        for (int i = 0; i < at->edges.count && found < 2; ++i) {
            CageEdge* e = at->edges.at<CageEdge>(i);
            if (e->loopId != currentLoopId) continue;
            if (skipTouchingA && e->touches(a)) continue;
            if (e->touches(a) && e->touches(b)) continue; // the edge a-b itself
            if (e->isFront()) neighbours[found++] = e;
        }
    };
    consider(a, false);
    consider(b, true);
    if (found < 2) return false;
    if (neighbours[1]->serial < neighbours[0]->serial) std::swap(neighbours[0], neighbours[1]);
    return true;
}

bool CageMesher::addVertexTriangle(CageEdge* e, CageVertex* a, CageVertex* b, const double* p) {
    CageEdge* neighbours[2];
    if (adjacentFrontEdges(a, b, neighbours)) {
        double n[3];
        unitNormal(n, b->position, a->position, p);
        for (CageEdge* nb : neighbours) {
            const CageVertex* w = nb->touches(a) ? nb->otherEnd(a) : nb->otherEnd(b);
            // A point this close to a neighbour's far end would become a second vertex at (or
            // next to) that one: joining the edge to the far end is the neighbour fill's job.
            if (vecDistance(p, w->position) < stepLength / 3 &&
                compatibleNormals(n, nb->triangles.at<CageTriangle>(0)->normal))
                return false;
        }
    }
    if (!validateTriangle(a, b, p, false, nullptr)) return false;
    // Elements are made only after the checks, so a refusal leaves the cage as it was. The new
    // edges run a to v and v to b, which keeps the direction of the front that e had.
    CageVertex* v = newVertex(p);
    CageEdge* vb = newEdge(v, b);
    CageEdge* av = newEdge(a, v);
    newTriangle(e, av, vb);
    return true;
}

// Closes the corner between e and a neighbouring front edge without a new vertex. If both
// neighbours end at one vertex, the three edges bound a hole and no edge is needed; otherwise one
// new edge joins the far end to the edge's other end.
bool CageMesher::fillFromNeighbour(CageEdge* e, CageVertex* a, CageVertex* b, const double* n) {
    CageEdge* neighbours[2];
    if (triangles.count == 1 || !adjacentFrontEdges(a, b, neighbours)) return false;
    CageVertex* w[2];
    for (int i = 0; i < 2; ++i) {
        const CageEdge* nb = neighbours[i];
        w[i] = (nb->start != a && nb->start != b) ? nb->start : nb->end;
    }
    const CageTriangle* own = e->triangles.at<CageTriangle>(0);
    double box[6];

    if (w[0] == w[1]) { // a three-edge hole
        CageEdge* atA = neighbours[0]->touches(a) ? neighbours[0] : neighbours[1];
        CageEdge* atB = atA == neighbours[0] ? neighbours[1] : neighbours[0];
        triangleBoxOf(box, b->position, a->position, w[0]->position);
        gather(box);
        // Both non-zero results count as accepted: 1 as it stands, -1 after the far vertex was
        // moved clear of the input.
        if (!acceptOverVertices(b, a, w[0], 1)) return false;
        newTriangle(e, atA, atB);
        return true;
    }

    double cc[2][3], r2[2];
    for (int i = 0; i < 2; ++i) {
        // A collinear (b, a, w) has no circumcentre: it takes (0, 0, 0), as a degenerate cage
        // triangle does, rather than leaving the centre unset.
        if (!circumcentre(cc[i], b->position, a->position, w[i]->position)) cc[i][0] = cc[i][1] = cc[i][2] = 0;
        r2[i] = vecDistance2(a->position, cc[i]);
    }
    // The neighbour giving the smaller circumsphere is tried first: squared radii of 0.04 and 0.01
    // give the order 1, 0. A tie keeps the neighbours' own order.
    const int order[2] = {r2[1] < r2[0] ? 1 : 0, r2[1] < r2[0] ? 0 : 1};
    int chosen = -1;
    bool newEdgeToB = false;
    for (int i : order) {
        CageEdge* nb = neighbours[i];
        double mi[3];
        unitNormal(mi, b->position, a->position, w[i]->position);
        if (vecDot(n, mi) < 0) continue;
        CageVertex* excluded[3] = {a, b, w[i]};
        if (vertexInCircumsphere(cc[i], r2[i], nb->triangles.at<CageTriangle>(0)->normal, excluded, nullptr)) continue;
        const CageTriangle* theirs = nb->triangles.at<CageTriangle>(0);
        // A neighbour from e's own triangle is passed over, because joining its far end would lay
        // a second triangle over the same three corners.
        if (nb->touches(a) && theirs != own) {
            chosen = i, newEdgeToB = true;
            break;
        }
        if (nb->touches(b) && theirs != own) {
            chosen = i, newEdgeToB = false;
            break;
        }
    }
    if (chosen < 0) return false;
    CageVertex* wi = w[chosen];
    CageVertex* from = newEdgeToB ? wi : a;
    CageVertex* to = newEdgeToB ? b : wi;
    // The two vertices are already joined, and a second edge between them would make findEdge()
    // ambiguous.
    if (findEdge(from, to)) return false;
    triangleBoxOf(box, b->position, a->position, wi->position);
    gather(box);
    if (!acceptOverVertices(b, a, wi, 1)) return false;
    // With e running from a to b, the two calls below list the corners as b, a, wi and as wi, b,
    // a. That is the same winding, so the normal faces the same way in both cases.
    CageEdge* made = newEdge(from, to);
    if (newEdgeToB)
        newTriangle(e, neighbours[chosen], made);
    else
        newTriangle(neighbours[chosen], e, made);
    return true;
}

// Returns 1 when the triangle fits as it is, -1 when it fits after moving z, and 0 when refused.
// Modes 1 and -1 run the full validation, -1 with the prism test; other modes check only for
// intersections. inputQuery must already cover the triangle.
int CageMesher::acceptOverVertices(CageVertex* x, CageVertex* y, CageVertex* z, int mode) {
    if (mode == -1 || mode == 1) {
        if (!validateTriangle(y, x, z->position, mode == -1, z)) return 0;
    } else if (intersectsCage(x->position, y->position, z->position)) {
        return 0;
    }
    if (!touchesInflatedInput(y->position, x->position, z->position)) return 1;
    double start[3], moved[3], swept = 0;
    vecCopy(start, z->position);
    if (!pivot(y->position, x->position, start, true, 0, moved, &swept, nullptr)) return 0;
    // A corner that has to swing more than 30 degrees to come free is refused, even if its new
    // place is clear.
    if (intersectsCage(x->position, y->position, moved) || swept > 30) return 0;
    return moveVertex(z, moved, false) == -1 ? -1 : 0;
}

// Returns -1 when the vertex stays at its destination and 0 when it was put back. The move is made
// first and tested in place, over all triangles that share the vertex. The gather runs for
// unchecked moves too and replaces inputQuery, so callers need a new one before testing elsewhere.
int CageMesher::moveVertex(CageVertex* v, const double* destination, bool unchecked) {
    double old[3];
    vecCopy(old, v->position);
    relocateVertex(v, destination);
    if (v->triangles.count == 0) return -1;
    double box[6], one[6];
    triangleBox(box, v->triangles.at<CageTriangle>(0)->corners);
    for (int i = 1; i < v->triangles.count; ++i)
        boxUnion(box, box, triangleBox(one, v->triangles.at<CageTriangle>(i)->corners));
    gather(box);
    if (unchecked) return -1;
    for (int i = 0; i < v->triangles.count; ++i) {
        const CageTriangle* t = v->triangles.at<CageTriangle>(i);
        if (touchesInflatedInput(t->corners[0], t->corners[1], t->corners[2]) ||
            intersectsCage(t->corners[0], t->corners[1], t->corners[2]) ||
            insideCageCircumsphere(v->position, v->normal, true, nullptr)) {
            relocateVertex(v, old);
            return 0;
        }
    }
    return -1;
}

// ---------------------------------------------------------------- acceptance tests

bool CageMesher::validateTriangle(CageVertex* a, CageVertex* b, const double* p, bool prismMode, CageVertex* pVertex) {
    // pVertex is null while p is only a proposed point. If p belongs to a vertex, it must be that
    // vertex's own position and not a copy, because the tests below recognise shared corners by
    // address.
    double cc[3];
    if (!circumcentre(cc, b->position, a->position, p)) return false;
    const double r2 = vecDistance2(a->position, cc) + eps;
    // Keeps the circumradius within one stepLength: for 0.2 the squared limit is 0.04, so a radius
    // of 0.21 with 0.0441 is refused. The relaxed setting lifts this limit.
    if (!relaxed && r2 > stepLength * stepLength) return false;
    double n[3];
    const double* corners[3] = {b->position, a->position, p};
    polygonNormal(n, corners, 3);
    const CageEdge* ab = findEdge(a, b);
    const CageTriangle* t = ab && ab->triangles.count > 0 ? ab->triangles.at<CageTriangle>(0) : nullptr;

    // t, the triangle already on the edge, is left out. An existing vertex lies on the
    // circumspheres of its own triangles, so those are skipped as well when p is one.
    if (!prismMode && insideCageCircumsphere(p, n, pVertex != nullptr, t)) return false;
    if (intersectsCage(b->position, a->position, p)) return false;
    CagePlane planes[3];
    if (prismMode) {
        // These planes run along the three edges. In prism mode only vertices on the inner side of
        // all three can block the triangle, instead of any in the circumsphere.
        planes[0] = triangleEdgePlane(a->position, b->position, p);
        planes[1] = triangleEdgePlane(p, a->position, b->position);
        planes[2] = triangleEdgePlane(b->position, p, a->position);
    }
    CageVertex* excluded[3] = {a, b, pVertex};
    if (vertexInCircumsphere(cc, r2, n, excluded, prismMode ? planes : nullptr)) return false;
    if (prismMode) return true;

    // Fold test against the first front neighbour at each end.
    CageVertex* ends[2] = {a, b};
    for (int side = 0; side < 2; ++side) {
        CageVertex* x = ends[side];
        const CageVertex* notThis = ends[1 - side];
        const CageTriangle* neighbour = nullptr;
        const CageVertex* w = nullptr;
        for (int i = 0; i < x->triangles.count && !neighbour; ++i) {
            const CageTriangle* ti = x->triangles.at<CageTriangle>(i);
            for (const CageEdge* e : ti->edges) {
                if (e->isFront() && e->touches(x) && e->otherEnd(x) != notThis) {
                    neighbour = ti;
                    w = e->otherEnd(x);
                    break;
                }
            }
        }
        if (!neighbour) continue;
        const bool first = side == 0;
        // Only neighbours whose normal is within about 66 degrees of the new one are examined. If
        // the triangle leans over such a neighbour, the normal of the triangle spanning the space
        // between them must agree with both.
        if (vecDot(n, neighbour->normal) > 0.4 && foldsOverNeighbour(x->position, w->position, p, n, first)) {
            double k[3];
            if (first)
                unitNormal(k, p, x->position, w->position);
            else
                unitNormal(k, p, w->position, x->position);
            if (!compatibleNormals(k, n) || !compatibleNormals(k, neighbour->normal)) return false;
        }
    }
    return true;
}

// An angle of more than 90 degrees at x rules out a fold. Otherwise the side of p relative to the
// edge x-w decides; the sign is reversed for the edge's other end, where the same layout appears
// mirrored.
bool CageMesher::foldsOverNeighbour(const double* x, const double* w, const double* p, const double* n, bool first) {
    double u[3], v[3], k[3];
    vecNormalise(u, vecSub(u, w, x));
    vecNormalise(v, vecSub(v, p, x));
    if (vecDot(u, v) < 0) return false;
    const double s = vecDot(n, unitNormal(k, x, w, p));
    return first ? s > 0 : s < 0;
}

// Tests the input triangles of the last gather() and every blocked sphere, which is enlarged by
// the gap in the same way. contact gets the two points of the first hit and keeps its old content
// when nothing touches.
bool CageMesher::touchesInflatedInput(const double* x, const double* y, const double* z, double* contact) {
    const double* candidate[3] = {x, y, z};
    double pair[6];
    for (int i = 0; i < inputQuery.count; ++i) {
        const auto* tri = static_cast<const double* const*>(inputQuery.at<GridEntry>(i)->item);
        if (trianglesWithin(candidate, tri, gap, pair)) {
            // The next test, of a nearby triangle, most likely touches the same input triangle.
            std::swap(inputQuery.elements[i], inputQuery.elements[0]);
            if (contact) std::memcpy(contact, pair, sizeof pair);
            return true;
        }
    }
    for (const BlockedSphere* s = blockedSpheres; s; s = s->next) {
        if (pointTriangleDistance(candidate, s->centre, pair) < gap + s->radius) {
            if (contact) std::memcpy(contact, pair, sizeof pair);
            return true;
        }
    }
    return false;
}

// Scans all cage triangles, counting only those whose normal is compatible with n. skipSharing
// compares addresses, so it works only when p is a vertex's own position. A null skip leaves
// nothing out.
bool CageMesher::insideCageCircumsphere(const double* p, const double* n, bool skipSharing, const CageTriangle* skip) {
    for (int i = 0; i < triangles.count; ++i) {
        const CageTriangle* t = triangles.at<CageTriangle>(i);
        if (t == skip) continue;
        if (skipSharing && (t->corners[0] == p || t->corners[1] == p || t->corners[2] == p)) continue;
        if (vecDistance2(p, t->circumcentre) <= t->r2 + eps && compatibleNormals(t->normal, n)) return true;
    }
    return false;
}

bool CageMesher::vertexInCircumsphere(const double* centre, double r2, const double* n, CageVertex* const* excluded,
                                      const CagePlane* planes) {
    double box[6];
    scratch_.clear();
    // The grid query covers the box around the sphere and may return vertices in its corners, so
    // the exact distance is tested below. Null entries in excluded match no vertex.
    vertexGrid.query(&scratch_, pointBox(box, centre, std::sqrt(r2)));
    for (int i = 0; i < scratch_.count; ++i) {
        const CageVertex* v = static_cast<const CageVertex*>(scratch_.at<GridEntry>(i)->item);
        if (v == excluded[0] || v == excluded[1] || v == excluded[2]) continue;
        if (planes && (planeValue(planes[0], v->position) >= 0 || planeValue(planes[1], v->position) >= 0 ||
                       planeValue(planes[2], v->position) >= 0))
            continue;
        if (vecDistance2(v->position, centre) > r2) continue;
        if (compatibleNormals(n, v->normal)) return true;
        // The averaged vertex normal can hide a single face at a sharp edge, so one compatible
        // triangle at the vertex is enough to block.
        for (int j = 0; j < v->triangles.count; ++j)
            if (compatibleNormals(n, v->triangles.at<CageTriangle>(j)->normal)) return true;
    }
    return false;
}

bool CageMesher::intersectsCage(const double* a, const double* b, const double* c) {
    // Copies with the shared corners pulled 2% toward an unshared one, so that meeting at a shared
    // vertex or edge does not count as an intersection.
    double ab[3][3], ca[3][3], bc[3][3];
    pullToward(ab[0], a, c), pullToward(ab[1], b, c), vecCopy(ab[2], c);
    pullToward(ca[0], a, b), vecCopy(ca[1], b), pullToward(ca[2], c, b);
    vecCopy(bc[0], a), pullToward(bc[1], b, a), pullToward(bc[2], c, a);
    const double* whole[3] = {a, b, c};
    const double* copyAB[3] = {ab[0], ab[1], ab[2]};
    const double* copyCA[3] = {ca[0], ca[1], ca[2]};
    const double* copyBC[3] = {bc[0], bc[1], bc[2]};

    double box[6];
    scratch_.clear();
    triangleGrid.query(&scratch_, triangleBox(box, whole));
    for (int i = 0; i < scratch_.count; ++i) {
        const CageTriangle* t = triangleOfKey(scratch_.at<GridEntry>(i)->item);
        // Corners a, b and c give bits 1, 2 and 4. A cage triangle sharing a and b gives 3 and is
        // tested against the copy with those two pulled toward c; one sharing b and c gives 6 and
        // uses the copy pulled toward a.
        int mask = 0;
        for (const double* corner : t->corners) {
            if (corner == a) mask |= 1;
            if (corner == b) mask |= 2;
            if (corner == c) mask |= 4;
        }
        const double* const* tested = nullptr;
        switch (mask) {
        case 0:
            tested = whole;
            break;
        case 1:
        case 2:
        case 3:
            tested = copyAB;
            break;
        case 4:
        case 6:
            tested = copyBC;
            break;
        case 5:
            tested = copyCA;
            break;
        default:
            continue; // the candidate's own triangle
        }
        if (trianglesIntersect(tested, t->corners)) return true;
    }
    return false;
}

} // namespace autotet
