// newTetClip: cutting surface faces by the four face planes of a tetrahedron, the slices along
// tetrahedron faces, and the matching of a surface made of tetrahedron faces (clip mode 3).
//
// The working arrays (cut points, loop indices, loops) grow on demand: one plane cutting a
// triangle can open two loops before they merge, so no capacity derived from the largest face
// is safe.
#include "newTetClip.h"

#include "clipGeometry.h"

#include <cstring>
#include <new>

using namespace ntc;

namespace {

// Bounds are minimum and maximum pairs per axis. Boxes that merely touch do not count: [0, 1] and
// [1, 2] give false.
bool overlapsStrictly(const double a[6], const double b[6]) {
    for (int k = 0; k < 3; ++k)
        if (!(a[2 * k + 1] > b[2 * k] && b[2 * k + 1] > a[2 * k])) return false;
    return true;
}

// Unit vector with the null-vector rescue; snapped so that axis-aligned and in-plane vectors stay
// exactly so.
void normaliseAndSnap(double v[3], const double fallback[3]) {
    // Interpolating halfway between (0, 0, 1) and (0, 0, -1) gives the null vector, which has no
    // direction; the fallback then supplies one.
    if (rescuedLength2(v) == 0.0) std::memcpy(v, fallback, sizeof(double) * 3);
    if (!normalise3(v)) return;
    for (int k = 0; k < 3; ++k)
        if (std::fabs(v[k]) >= 1.0) {
            // For k = 2 the other two components are 0 and 1. Once one component has reached 1,
            // whatever they hold is rounding noise.
            v[(k + 1) % 3] = 0.0;
            v[(k + 2) % 3] = 0.0;
            return;
        }
    if (v[0] * v[0] + v[1] * v[1] >= 1.0)
        v[2] = 0.0;
    else if (v[0] * v[0] + v[2] * v[2] >= 1.0)
        v[1] = 0.0;
    else if (v[1] * v[1] + v[2] * v[2] >= 1.0)
        v[0] = 0.0;
}

// The marks are packed from the front, so the first null ends the search.
bool hasTetFace(const TempVertex* v, const TetFace* F) {
    for (int i = 0; i < 8 && v->tetFaces[i]; ++i)
        if (v->tetFaces[i] == F) return true;
    return false;
}

} // namespace

// Treats the eight slots as a set: a face already present is not added twice, and a new one takes
// the first free slot, which keeps the marks packed for hasTetFace. A vertex with eight marks
// takes no more.
void newTetClip::addTetFace(TempVertex* v, TetFace* F) {
    for (int i = 0; i < 8; ++i) {
        if (v->tetFaces[i] == F) return;
        if (!v->tetFaces[i]) {
            v->tetFaces[i] = F;
            return;
        }
    }
}

// The next free working vertex, zeroed; the caller keeps it by advancing cutNextVertex_.
int newTetClip::newTempVertex() {
    // Until the caller advances cutNextVertex_, another call hands out the same slot. walkCutLoop
    // relies on this to discard a cut point that it does not need.
    const int k = cutNextVertex_;
    // Growth may move the whole array, so callers hold indices across this call and not pointers.
    // With k = 40 the request is for 80 entries.
    if (size_t(k) >= tempVerts_.capacity() && growTempVerts(k < 16 ? 32 : 2 * k) != 0) return -1;
    std::memset(static_cast<void*>(&tempVerts_[k]), 0, sizeof(TempVertex));
    return k;
}

// Writes into slot rec the point where the edge from ia to ib meets the plane of F, with every
// vertex quantity interpolated. The result has bit 1 set if the point coincides with ia and bit 2
// if it coincides with ib.
int newTetClip::cutPoint(TetFace* F, int ia, int rec, int ib) {
    TempVertex* a = &tempVerts_[ia];
    TempVertex* b = &tempVerts_[ib];
    TempVertex* e = &tempVerts_[rec];
    double ba[3], qa[3];
    sub3(ba, b->pos, a->pos);
    sub3(qa, F->plane.ref, a->pos);
    const double den = dot3(ba, F->plane.n);
    // With a at height 3 and b at height -1 over the plane, den is -4 and the numerator -3, so s =
    // 0.75. An edge parallel to the plane gives s = 0, which is point a.
    const double s = den != 0.0 ? dot3(qa, F->plane.n) / den : 0.0;
    for (int k = 0; k < 3; ++k) e->pos[k] = a->pos[k] + s * ba[k];
    for (int k = 0; k < 3; ++k) {
        e->normal[k] = a->normal[k] + s * (b->normal[k] - a->normal[k]);
        e->tangent1[k] = a->tangent1[k] + s * (b->tangent1[k] - a->tangent1[k]);
        e->tangent2[k] = a->tangent2[k] + s * (b->tangent2[k] - a->tangent2[k]);
    }
    normaliseAndSnap(e->normal, a->normal);
    normaliseAndSnap(e->tangent1, a->tangent1);
    normaliseAndSnap(e->tangent2, a->tangent2);
    for (int k = 0; k < kNumAttr; ++k) e->attr[k] = a->attr[k] + s * (b->attr[k] - a->attr[k]);
    e->tol = pointTolerance(e->pos);
    e->planeTol = std::sqrt(e->tol);
    for (int i = 0; i < 8; ++i) e->tetFaces[i] = nullptr;
    e->tetFaces[0] = F;
    e->face = a->face;
    // A cut point is no input vertex, so emitTriangle clears no vertex mark for it.
    e->vertex = nullptr;
    int bits = 0;
    // A cut that falls on an end of the edge also lies on the tetrahedron faces that end lies on,
    // so it takes over those marks.
    if (coincide(e, a)) {
        bits |= 1;
        for (int i = 0; i < 8 && a->tetFaces[i]; ++i) addTetFace(e, a->tetFaces[i]);
    }
    if (coincide(e, b)) {
        bits |= 2;
        for (int i = 0; i < 8 && b->tetFaces[i]; ++i) addTetFace(e, b->tetFaces[i]);
    }
    // If both ends lie on the same tetrahedron face, so does the whole edge and with it the cut.
    // Losing this mark would hide the side from recordSideAlongTetFaces.
    for (int i = 0; i < 8 && a->tetFaces[i]; ++i)
        if (hasTetFace(b, a->tetFaces[i])) addTetFace(e, a->tetFaces[i]);
    return bits;
}

// Joins the loops one plane left (those from cutOutLoops_[firstLoop] on) along the cut line.
void newTetClip::reconnectLoops(int firstLoop, int axis) {
    // axis counts from 1. Loop ends are compared by this single coordinate, which is enough
    // because they all lie on the cut line.
    const int a = axis - 1;
    auto first = [&](const CutLoop& l) { return tempVerts_[cutOutIdx_[l.start]].pos[a]; };
    auto last = [&](const CutLoop& l) { return tempVerts_[cutOutIdx_[l.start + l.count - 1]].pos[a]; };
    // Finds the outermost end of all loops. If that end is a last point, sign = -1 mirrors the
    // order, so that the pairing below can start from a first point in both cases.
    double minimum = 0.0, sign = 1.0;
    bool any = false;
    for (size_t i = firstLoop; i < cutOutLoops_.size(); ++i) {
        const double f = first(cutOutLoops_[i]), l = last(cutOutLoops_[i]);
        if (!any || f < minimum) {
            minimum = f;
            sign = 1.0;
            any = true;
        }
        if (l < minimum) {
            minimum = l;
            sign = -1.0;
        }
    }
    for (size_t i = firstLoop; i < cutOutLoops_.size(); ++i) cutOutLoops_[i].done = 0;
    for (;;) {
        // Start with the unfinished loop whose first point lies furthest out.
        int cur = -1;
        for (size_t i = firstLoop; i < cutOutLoops_.size(); ++i)
            if (!cutOutLoops_[i].done && (cur < 0 || sign * first(cutOutLoops_[i]) < sign * first(cutOutLoops_[cur])))
                cur = static_cast<int>(i);
        if (cur < 0) return;
        for (;;) {
            // The nearest first point inside the end of cur continues it. Take A running from 0 to
            // 5 and B from 3 to 1: A ends at 5, the nearest start below is B's 3, so B is
            // appended. A now ends at 1, where its own start 0 is nearest, and it closes.
            const double limit = sign * last(cutOutLoops_[cur]);
            int best = -1;
            for (size_t i = firstLoop; i < cutOutLoops_.size(); ++i) {
                if (cutOutLoops_[i].done) continue;
                const double v = sign * first(cutOutLoops_[i]);
                if (v < limit && (best < 0 || v > sign * first(cutOutLoops_[best]))) best = static_cast<int>(i);
            }
            // When the nearest start is its own, or there is none, the loop is complete.
            if (best < 0 || best == cur) {
                cutOutLoops_[cur].done = 1;
                break;
            }
            // Append loop best to loop cur: cur's indices must be contiguous, so rebuild the index
            // run of cur at the end of the array.
            CutLoop& c = cutOutLoops_[cur];
            // Copied by value because its slot is overwritten below, once the indices have been
            // joined.
            const CutLoop b = cutOutLoops_[best];
            cutCopy_.assign(cutOutIdx_.begin() + c.start, cutOutIdx_.begin() + c.start + c.count);
            cutCopy_.insert(cutCopy_.end(), cutOutIdx_.begin() + b.start, cutOutIdx_.begin() + b.start + b.count);
            // The size before the insertion is where the new run begins. The old runs stay behind
            // unused until clipLoopsToTetFace compacts the indices.
            c.start = static_cast<int>(cutOutIdx_.size());
            c.count = static_cast<int>(cutCopy_.size());
            cutOutIdx_.insert(cutOutIdx_.end(), cutCopy_.begin(), cutCopy_.end());
            // The last loop fills the gap. If cur was that last loop, it now lives in slot best:
            // with three loops, cur = 2 and best = 0, cur becomes 0.
            cutOutLoops_[best] = cutOutLoops_.back();
            cutOutLoops_.pop_back();
            if (cur == static_cast<int>(cutOutLoops_.size())) cur = best;
        }
    }
}

// Area bookkeeping: the piece as a Loop on the face (points in reverse order), its area taken
// off the face's excess area.
int newTetClip::recordPiece(Face* f, const int* idx, int m) {
    Loop* l = getLoop(m);
    if (!l) return -1;
    l->next = f->loops;
    f->loops = l;
    const int ua = f->axis == 1 ? 1 : 0;
    const int va = f->axis == 3 ? 1 : 2;
    // Indices run backwards while the references run forwards. The reversed edges are what lets a
    // piece cancel against the face's own edges in traceJunctions.
    int i = m - 1;
    for (PointRef* r = l->points; r; r = r->next, --i) {
        const TempVertex* t = &tempVerts_[idx[i]];
        Point* p = r->point;
        std::memcpy(p->pos, t->pos, sizeof p->pos);
        std::memcpy(p->normal, t->normal, sizeof p->normal);
        std::memcpy(p->tangent1, t->tangent1, sizeof p->tangent1);
        std::memcpy(p->tangent2, t->tangent2, sizeof p->tangent2);
        std::memcpy(p->attr, t->attr, sizeof p->attr);
        // These are coordinates with one axis dropped, good for the area here. reportExcess
        // replaces them with coordinates in the face plane.
        p->u = t->pos[ua];
        p->v = t->pos[va];
    }
    double sum = 0.0;
    PointRef* a = l->points;
    for (int k = 0; k < m; ++k) {
        PointRef* b = a->next ? a->next : l->points;
        PointRef* c = b->next ? b->next : l->points;
        // Shoelace sum, giving twice the area. For the unit square the corners (1, 0) and (1, 1)
        // contribute 1 each and the others 0, so the sum is 2.
        sum += b->point->u * (c->point->v - a->point->v);
        a = b;
    }
    f->excessArea -= std::fabs(sum) / (2.0 * std::fabs(f->dominant));
    // The face counts as covered once less than its tolerance remains, and its pieces are no
    // longer needed.
    if (f->excessArea < f->tol) {
        releaseLoops(f->loops);
        f->loops = nullptr;
    }
    return 0;
}

// Signed value of a working vertex against the plane. walkCutLoop keeps the strictly positive
// side.
double newTetClip::tetFaceValue(const TetFace* F, int i) const {
    return dot3(F->plane.n, tempVerts_[i].pos) + F->plane.d;
}

bool newTetClip::onTetFace(const TetFace* F, int i) const {
    return onPlane(tetFaceValue(F, i), tempVerts_[i].planeTol);
}

// Clips one loop against the plane, appending what remains to the output arrays. For a triangle 0,
// 1, 2 with only vertex 1 outside, the walk writes [0, 3], then opens [4, 2] after the gap;
// joinWalkEnds turns these into the quad [4, 2, 0, 3]. A loop with nothing on the kept side writes
// nothing and still returns 0.
int newTetClip::walkCutLoop(TetFace* F, const CutLoop in, int axis) {
    const int* L = cutIdx_.data() + in.start;
    const int cnt = in.count;
    // Starting on a kept vertex guarantees that the search for the way back in further down comes
    // to an end.
    int i = -1;
    for (int q = 0; q < cnt; ++q)
        if (tetFaceValue(F, L[q]) > 0.0) {
            i = q;
            break;
        }
    if (i < 0) return 0;
    const int walkFirst = static_cast<int>(cutOutLoops_.size());
    cutOutLoops_.push_back(CutLoop{static_cast<int>(cutOutIdx_.size()), 0, 0});
    auto write = [&](int idx) {
        cutOutIdx_.push_back(idx);
        ++cutOutLoops_.back().count;
    };
    write(L[i]);
    int cur = i;
    int j = (i + 1) % cnt;
    while (j != i) {
        const int b = L[j];
        if (tetFaceValue(F, b) > 0.0) {
            write(b);
            cur = j;
            j = (j + 1) % cnt;
            continue;
        }
        // The walk leaves the kept side between L[cur] and b: cut there, then find where it
        // comes back (between L[o] and L[c]) and cut there too.
        const int a = L[cur];
        int e = newTempVertex();
        if (e < 0) return -1;
        const int bits = cutPoint(F, a, e, b);
        // An edge within tolerance of the plane counts as lying on it, even though its ends have
        // different signs.
        if (onTetFace(F, a) && onTetFace(F, b)) addTetFace(&tempVerts_[a], F);
        // The cut falls on a alone, which is already written. Marking a is enough, and slot e is
        // left to be handed out again.
        if (bits == 1) {
            addTetFace(&tempVerts_[a], F);
        } else {
            ++cutNextVertex_;
            write(e);
        }
        int o = j, c = (j + 1) % cnt;
        // Skips all vertices outside, so o ends as the last one outside and c as the first one
        // back on the kept side.
        while (tetFaceValue(F, L[c]) <= 0.0) {
            o = c;
            c = (c + 1) % cnt;
        }
        const int ci = L[c], oi = L[o];
        int g = newTempVertex();
        if (g < 0) return -1;
        // Cut from the kept end, as for the exit point, so that in both cases bit 1 and the
        // fallback vectors refer to the kept vertex.
        cutPoint(F, ci, g, oi);
        bool newLoop = false;
        // If the walk comes back at the point where it left, there is no gap and the same loop
        // goes on. Otherwise the stretch along the plane separates two loops.
        if (!coincide(&tempVerts_[g], &tempVerts_[cutOutIdx_.back()])) {
            cutOutLoops_.push_back(CutLoop{static_cast<int>(cutOutIdx_.size()), 0, 0});
            newLoop = true;
        }
        const bool planeMark = onTetFace(F, ci) && onTetFace(F, oi);
        const bool gOnC = coincide(&tempVerts_[g], &tempVerts_[ci]);
        if (!gOnC && newLoop) {
            ++cutNextVertex_;
            write(g);
        }
        // The walk has come round to its start, which is already written. If the cut falls on it,
        // the start takes over g, which carries the start's own marks and F as well.
        if (c == i) {
            if (gOnC) tempVerts_[ci] = tempVerts_[g];
            if (planeMark || gOnC) addTetFace(&tempVerts_[ci], F);
            break;
        }
        // With g on c and no new loop, c coincides with the point last written, and writing it
        // would create a duplicate corner.
        if (!(gOnC && !newLoop)) {
            int w;
            if (!gOnC) {
                w = ci;
            } else {
                ++cutNextVertex_;
                w = g;
            }
            write(w);
            if (planeMark) addTetFace(&tempVerts_[w], F);
        }
        cur = c;
        j = (c + 1) % cnt;
    }
    joinWalkEnds(walkFirst, axis);
    return 0;
}

void newTetClip::joinWalkEnds(int walkFirst, int axis) {
    // The last loop of the walk continues the first one.
    const int opened = static_cast<int>(cutOutLoops_.size()) - walkFirst;
    // A walk that opened one loop has its ends joined already.
    if (opened <= 1) return;
    CutLoop& firstLoop = cutOutLoops_[walkFirst];
    const CutLoop lastLoop = cutOutLoops_.back();
    // The last loop comes before the first, because its final vertex is the predecessor of the
    // vertex the walk started on.
    cutCopy_.assign(cutOutIdx_.begin() + lastLoop.start, cutOutIdx_.begin() + lastLoop.start + lastLoop.count);
    cutCopy_.insert(cutCopy_.end(), cutOutIdx_.begin() + firstLoop.start,
                    cutOutIdx_.begin() + firstLoop.start + firstLoop.count);
    cutOutLoops_.pop_back();
    firstLoop.start = static_cast<int>(cutOutIdx_.size());
    firstLoop.count = static_cast<int>(cutCopy_.size());
    cutOutIdx_.insert(cutOutIdx_.end(), cutCopy_.begin(), cutCopy_.end());
    // More than two loops mean the plane crossed the outline several times. The order of the walk
    // no longer tells which ends belong together, so they are paired by position on the cut line.
    if (opened > 2) reconnectLoops(walkFirst, axis);
}

// Replaces the current loops with what remains of them on the kept side of F. Returns 1 if
// something is left, 0 if nothing is and -1 on failure.
int newTetClip::clipLoopsToTetFace(TetFace* F, const Face* f) {
    double cr[3];
    cross3(cr, F->plane.n, f->plane.n);
    const double cx = std::fabs(cr[0]), cy = std::fabs(cr[1]), cz = std::fabs(cr[2]);
    // The cross product of the two normals points along the cut line, and its largest component
    // gives the best axis for ordering points on it: (0.2, -0.9, 0.1) selects axis 2.
    const int axis = (cx > cy && cx > cz) ? 1 : (cy > cz ? 2 : 3);
    cutOutIdx_.clear();
    cutOutLoops_.clear();
    for (const CutLoop in : std::vector<CutLoop>(cutLoops_))
        if (walkCutLoop(F, in, axis) != 0) return -1;
    if (cutOutLoops_.empty()) return 0;
    // The output becomes the current loops, compacted.
    cutIdx_.clear();
    cutLoops_.clear();
    for (const CutLoop& l : cutOutLoops_) {
        if (l.count == 0) continue;
        cutLoops_.push_back(CutLoop{static_cast<int>(cutIdx_.size()), l.count, 0});
        // Copies only the runs that loops still refer to, which drops those abandoned by the
        // joins.
        cutIdx_.insert(cutIdx_.end(), cutOutIdx_.begin() + l.start, cutOutIdx_.begin() + l.start + l.count);
    }
    return cutLoops_.empty() ? 0 : 1;
}

// Handles a side lying in a tetrahedron face, known by both ends carrying its mark. Phase 0 stores
// it as a slice of that face, phase 1 flags the tetrahedron face, and the remaining phase flags
// the surface face if the tetrahedron face is classified.
int newTetClip::recordSideAlongTetFaces(Face* f, int pi, int qi) {
    for (int g = 0; g < 8; ++g) {
        TetFace* G = tempVerts_[pi].tetFaces[g];
        if (!G) break;
        const bool eligible = phase_ == 0 ? G->flags == 0 : phase_ == 1 ? true : (G->flags & kTetFaceClassified) != 0;
        if (!eligible || !hasTetFace(&tempVerts_[qi], G)) continue;
        if (phase_ == 0) {
            const TempVertex& p = tempVerts_[pi];
            const TempVertex& q = tempVerts_[qi];
            // A side without length is reported but still stored.
            if (p.pos[0] == q.pos[0] && p.pos[1] == q.pos[1] && p.pos[2] == q.pos[2])
                msg("WARNING: slice with identical endpoints");
            if (!getSlice(G->runHead, tempVerts_[pi].pos, tempVerts_[qi].pos)) return -1;
        } else if (phase_ == 1) {
            G->flags |= kTetFaceCutAlong;
        } else {
            f->flags |= kFaceCutByTetFace;
        }
    }
    return 0;
}

// Uses the loops that survived all four planes and returns their total number of corners.
// Triangles are made in phase 0 only.
int newTetClip::recordCutLoops(Face* f) {
    int total = 0;
    for (const CutLoop& l : cutLoops_) {
        const int m = l.count;
        const int* idx = cutIdx_.data() + l.start;
        total += m;
        if (phase_ == 0 && m > 2) {
            if ((options_ & (PM_OPT_QUIET_LOCATE | PM_OPT_CLASSIFY)) && recordPiece(f, idx, m) != 0) return -1;
            if (triangulate(idx, m) != 0) return -1;
        }
        // A piece with area inside the tetrahedron resets its classification.
        if (phase_ == 1 && m > 2) curTet_->classified = 0;
        if (!((phase_ == 1 || phase_ == 2 || clipOpt_ == PM_OPT_CLIP_INTERIOR) && m > 1)) continue;
        // A loop of two points is a single side; going round it fully would record that side once
        // in each direction.
        const int edges = m == 2 ? 1 : m;
        for (int k = 0; k < edges; ++k)
            if (recordSideAlongTetFaces(f, idx[(k + m - 1) % m], idx[k]) != 0) return -1;
    }
    return total;
}

// Clips a face against the four planes of curTet_ in turn, each plane working on the output of the
// one before. Returns the corner count, 0 when nothing is left and a negative value on failure.
int newTetClip::cutFace(Face* f) {
    try {
        const int n = f->numFVs;
        if (loadFace(f) < 0) return -1;
        // Slots below n hold the face's own corners; cut points are placed from n on.
        cutNextVertex_ = n;
        cutIdx_.resize(n);
        for (int i = 0; i < n; ++i) cutIdx_[i] = i;
        cutLoops_.assign(1, CutLoop{0, n, 0});
        ClipTet* t = curTet_;
        for (int fi = 0; fi < 4; ++fi) {
            const int kept = clipLoopsToTetFace(&t->faces[fi], f);
            if (kept <= 0) return kept;
        }
        return recordCutLoops(f);
    } catch (const std::bad_alloc&) {
        return fail("ERROR: cutFace(): out of memory");
    }
}

// Returns -1 if the face query fails and 1 if a cut fails.
int newTetClip::cutNearFaces(ClipTet* t, Surface* s) {
    curSurface_ = s;
    if (!overlapsStrictly(s->bounds, t->bounds)) return 0;
    const int n = queryFaces(s, t);
    if (n < 0) return -1;
    // The cutting never queries the grid again, but the triangulation may grow shared arrays:
    // keep a copy of the face list.
    std::vector<Face*> faces(facePtrs_.data(), facePtrs_.data() + n);
    for (Face* f : faces) {
        // The query may return faces near the tetrahedron that miss its box, and this test spares
        // them the full cut.
        if (!overlapsStrictly(f->bounds, t->bounds)) continue;
        if (cutFace(f) < 0) return 1;
    }
    return 0;
}

// Emits surface triangles whose corners coincide with those of a tetrahedron face, in either
// orientation. Each face is matched at most once, so a second coincident triangle is not emitted
// for it. Unmatched faces without flags have their outline written to their loop buffer.
int newTetClip::matchTetMesh(ClipTet* t) {
    bool matched[4] = {false, false, false, false};
    int count = 0;
    for (Surface* s = surfHead_; s && count < 4; s = s->next) {
        curSurface_ = s;
        if (resetTet(t) != 0) return -1;
        const int n = queryFaces(s, t);
        if (n < 0) return -1;
        std::vector<Face*> faces(facePtrs_.data(), facePtrs_.data() + n);
        for (Face* f : faces) {
            if (count >= 4) break;
            if (f->numFVs != 3) continue;
            const Vertex* A = f->fvs[0].vertex;
            const Vertex* B = f->fvs[1].vertex;
            const Vertex* C = f->fvs[2].vertex;
            auto same = [](const Vertex* v, const TetNode* nd) {
                return pointsCoincide(v->pos, v->tol, nd->pos, nd->tol);
            };
            for (int j = 0; j < 4; ++j) {
                if (matched[j]) continue;
                const TetFace& F = t->faces[j];
                // Locates A among the three nodes first; B and C then have to be the other two in
                // either order. With A on node 1, n1 is node 2 and n2 is node 0.
                int k = -1;
                for (int q = 0; q < 3; ++q)
                    if (same(A, F.nodes[q])) {
                        k = q;
                        break;
                    }
                if (k < 0) continue;
                const TetNode* n1 = F.nodes[(k + 1) % 3];
                const TetNode* n2 = F.nodes[(k + 2) % 3];
                if (!((same(B, n1) && same(C, n2)) || (same(B, n2) && same(C, n1)))) continue;
                if (loadFace(f) < 0 || emitTriangle(&tempVerts_[0], &tempVerts_[1], &tempVerts_[2]) != 0) return -1;
                matched[j] = true;
                ++count;
                break;
            }
        }
    }
    for (int j = 0; j < 4; ++j) {
        TetFace& F = t->faces[j];
        if (matched[j] || F.flags != 0) continue;
        LoopBuffer* lb = F.loopBuffer;
        if (!lb) continue;
        // Room for the count, nine coordinates and the terminator, eleven entries in all.
        if (lb->pos + 1 + 9 + 1 > LoopBuffer::kCapacity) return fail("ERROR: too many points on tet face");
        double* d = lb->data + lb->pos;
        // The count is in doubles: three corners of three coordinates.
        d[0] = 9;
        // Nodes are written in the order 2, 1, 0, reversing the face's own winding.
        for (int q = 0; q < 3; ++q) std::memcpy(d + 1 + 3 * q, F.nodes[2 - q]->pos, sizeof(double) * 3);
        // The position advances by ten, not eleven, so the next outline overwrites the terminator.
        // The first outline ends with its zero at entry 10, and a second one puts its count there.
        lb->pos += 10;
        lb->data[lb->pos] = 0.0;
    }
    return 0;
}
