// newTetClip: records, pools, releases and moves of the clipper's working data.
#include "newTetClip.h"
#include "recordList.h"

#include <cstdarg>
#include <cstring>
#include <utility>

using namespace ntc;

// Returns 0 after passing the message on, while fail does the same and returns -1, so a caller can
// report and return a status in one statement.
int newTetClip::msg(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    message_.sayV(fmt, ap);
    va_end(ap);
    return 0;
}

int newTetClip::fail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    message_.sayV(fmt, ap);
    va_end(ap);
    return -1;
}

Surface* newTetClip::getSurface() {
    Surface* s = newRecord<Surface>("getSurface");
    if (!s) return nullptr;
    // The number is taken only once the record exists, so a failed allocation leaves no gap in the
    // sequence.
    s->number = surfaceCounter_++;
    appendToList(surfHead_, surfTail_, s);
    return s;
}

// Ordering the pair by address makes (a, b) and (b, a) find the same record, which hangs only on
// the lower vertex. That vertex's numEdges therefore counts distinct edges, while count tells how
// often one edge was asked for.
NumericalEdge* newTetClip::getNumericalEdge(NumericalVertex* a, NumericalVertex* b) {
    if (b < a) std::swap(a, b);
    for (NumericalEdge* e = a->edges; e; e = e->next)
        if (e->b == b) {
            ++e->count;
            return e;
        }
    NumericalEdge* e = takeRecord(numEdgePool_, "getNumericalEdge");
    if (!e) return nullptr;
    e->a = a;
    e->b = b;
    e->count = 1;
    e->next = a->edges;
    a->edges = e;
    ++a->numEdges;
    return e;
}

// Winding adds 1 for a pass from the lower to the higher address and subtracts 1 for the reverse.
// Two faces crossing an edge in opposite directions leave count 2 and winding 0; in the same
// direction, winding is 2 or -2. The face that created the record stays in first, and later ones
// overwrite latest.
LiteralEdge* newTetClip::getLiteralEdge(Vertex* from, Vertex* to, Face* face) {
    Vertex* a = from < to ? from : to;
    Vertex* b = from < to ? to : from;
    const int dir = from < to ? 1 : -1;
    for (LiteralEdge* e = a->edges; e; e = e->next)
        if (e->b == b) {
            ++e->count;
            e->winding += dir;
            e->latest = face;
            return e;
        }
    LiteralEdge* e = takeRecord(litEdgePool_, "getLiteralEdge");
    if (!e) return nullptr;
    e->a = a;
    e->b = b;
    e->first = face;
    e->count = 1;
    e->winding = dir;
    e->next = a->edges;
    a->edges = e;
    return e;
}

Point* newTetClip::getPoint() { return takeRecord(pointPool_, "getPoint"); }

PointRef* newTetClip::getPointRef() { return takeRecord(pointRefPool_, "getPointRef"); }

Loop* newTetClip::getLoop(int n) {
    Loop* l = takeRecord(loopPool_, "getLoop");
    if (!l) return nullptr;
    // Holding the address of the link to fill keeps the points in order without a special case for
    // the first one. With n of 0 the loop comes back empty.
    PointRef** tail = &l->points;
    for (int i = 0; i < n; ++i) {
        PointRef* r = getPointRef();
        Point* p = r ? getPoint() : nullptr;
        if (!p) {
            // This reference is not linked into the loop yet, so releaseLoops would not reach it.
            if (r) pointRefPool_.put(r);
            releaseLoops(l);
            return nullptr;
        }
        p->refCount = 1;
        r->point = p;
        *tail = r;
        tail = &r->next;
        ++l->numPoints;
    }
    return l;
}

TetRef* newTetClip::getTetRef() { return takeRecord(tetRefPool_, "getTetRef"); }

Loc* newTetClip::getLoc() { return takeRecord(locPool_, "getLoc"); }

End* newTetClip::getEnd(const double p[3]) {
    End* e = newRecord<End>("getEnd");
    if (!e) return nullptr;
    std::memcpy(e->pos, p, sizeof e->pos);
    // Scales with the squared distance from the origin, so it is the square of a relative length
    // of 2^-48. For (3, 4, 0) it is 25 * 2^-96, or (5 * 2^-48) squared; at the origin it is 0.
    e->tol = 0x1p-96 * (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    appendToList(endHead_, endTail_, e);
    ++endCount_;
    return e;
}

// The ends belong to the clipper's own list, not to the slice: freeSlices leaves them alone, and
// ends made before a failure here stay listed until they are freed there.
Slice* newTetClip::getSlice(Run* run, const double p0[3], const double p1[3]) {
    End* e0 = getEnd(p0);
    if (!e0) return nullptr;
    End* e1 = getEnd(p1);
    if (!e1) return nullptr;
    Slice* s = newRecord<Slice>("getSlice");
    if (!s) return nullptr;
    s->ends[0] = e0;
    s->ends[1] = e1;
    appendToList(run->head, run->tail, s);
    ++run->numSlices;
    return s;
}

Run* newTetClip::getRun(TetFace* f) {
    Run* r = newRecord<Run>("getRun");
    if (!r) return nullptr;
    appendToList(f->runHead, f->runTail, r);
    ++f->runCount;
    return r;
}

SplitFace* newTetClip::getSplitFace() {
    SplitFace* s = newRecord<SplitFace>("getSplitFace");
    if (!s) return nullptr;
    appendToList(splitHead_, splitTail_, s);
    ++numSplit_;
    return s;
}

void newTetClip::freeSplitFaces() {
    SplitFace* s = splitHead_;
    while (s) {
        SplitFace* n = s->next;
        clipFree(s->face.fvs);
        clipFree(s->face.edges);
        clipFree(s);
        s = n;
    }
    splitHead_ = splitTail_ = nullptr;
    numSplit_ = 0;
}

void newTetClip::releaseLoops(Loop* list) {
    while (list) {
        Loop* next = list->next;
        PointRef* r = list->points;
        while (r) {
            PointRef* rn = r->next;
            // Points can be shared between loops. One with refCount 2 drops to 1 at the first
            // release and returns to the pool at the second.
            if (r->point && --r->point->refCount <= 0) pointPool_.put(r->point);
            pointRefPool_.put(r);
            r = rn;
        }
        loopPool_.put(list);
        list = next;
    }
}

void newTetClip::freeEnd(End* e) {
    unlinkFromList(endHead_, endTail_, e);
    clipFree(e);
    --endCount_;
}

void newTetClip::freeAllEnds() {
    End* e = endHead_;
    while (e) {
        End* n = e->next;
        clipFree(e);
        e = n;
    }
    endHead_ = endTail_ = nullptr;
    endCount_ = 0;
}

void newTetClip::freeSlices(Run* r) {
    Slice* s = r->head;
    while (s) {
        Slice* n = s->next;
        clipFree(s);
        s = n;
    }
    r->head = r->tail = nullptr;
    r->numSlices = 0;
}

void newTetClip::freeRuns(TetFace* f) {
    Run* r = f->runHead;
    while (r) {
        Run* n = r->next;
        freeSlices(r);
        clipFree(r);
        r = n;
    }
    f->runHead = f->runTail = nullptr;
    f->runCount = 0;
}

// On success the face holds exactly one empty run; on failure it holds none.
int newTetClip::freshRun(TetFace* f) {
    freeRuns(f);
    return getRun(f) ? 0 : -1;
}

// A null tet only clears the current one and the ends.
int newTetClip::resetTet(ClipTet* t) {
    curTet_ = t;
    if (t) {
        for (int i = 0; i < 4; ++i) {
            if (freshRun(&t->faces[i]) != 0) return -1;
            // Face i of whichever tet is current borrows the same buffer i, so its contents last
            // only until the next reset.
            t->faces[i].loopBuffer = &loopBuffers_[i];
            loopBuffers_[i].pos = 0;
            loopBuffers_[i].data[0] = 0.0;
        }
    }
    freeAllEnds();
    return 0;
}

void newTetClip::freeSurfaces() {
    Surface* s = surfHead_;
    while (s) {
        Surface* n = s->next;
        clipFree(s->vertices);
        for (int i = 0; i < s->numFaces; ++i) {
            // Loops go back to the pools rather than to clipFree, so the pools must still exist
            // when surfaces are freed.
            releaseLoops(s->faces[i].loops);
            clipFree(s->faces[i].fvs);
            clipFree(s->faces[i].edges);
        }
        clipFree(s->faces);
        clipFree(s->cells);
        clipFree(s->cellVertices);
        clipFree(s->cellFaces);
        clipFree(s);
        s = n;
    }
    surfHead_ = surfTail_ = nullptr;
    surfaceCounter_ = 0;
}

void newTetClip::freeTets() {
    // Runs hang from faces stored inside the tet array, so they have to go before the array does.
    for (int t = 0; t < numTets_ && tets_; ++t)
        for (int f = 0; f < 4; ++f) freeRuns(&tets_[t].faces[f]);
    for (int n = 0; n < numNodes_ && nodes_; ++n) clipFree(nodes_[n].inside);
    clipFree(tets_);
    clipFree(nodes_);
    tets_ = nullptr;
    nodes_ = nullptr;
    numTets_ = 0;
    numNodes_ = 0;
    // The current tet may lie in the array just freed.
    curTet_ = nullptr;
}

int newTetClip::growTempVerticesArray(int n) {
    // polyPtrs_ grows second: its capacity is the one both arrays have.
    if (size_t(n) <= polyPtrs_.capacity()) return 0;
    if (!polyPts_.reserve(size_t(n), "growTempVerticesArray", message_) ||
        !polyPtrs_.reserve(size_t(n), "growTempVerticesArray", message_))
        return 1;
    // Growing wipes all n entries, including earlier contents, whereas a call that already fits
    // leaves the data untouched.
    std::memset(static_cast<void*>(polyPts_.data()), 0, sizeof(PolyPoint) * (size_t)n);
    std::memset(static_cast<void*>(polyPtrs_.data()), 0, sizeof(PolyPoint*) * (size_t)n);
    return 0;
}

int newTetClip::growTempVertexPtrsArray(int n) {
    if (size_t(n) <= cornerPtrs_.capacity()) return 0;
    if (!cornerPtrs_.reserve(size_t(n), "growTempVertexPtrsArray", message_)) return 1;
    std::memset(static_cast<void*>(cornerPtrs_.data()), 0, sizeof(PolyPoint*) * (size_t)n);
    return 0;
}

// Face vertices point back at their vertex, so each is redirected to the new address. Edges also
// store vertex addresses and are not updated here.
void newTetClip::moveVertex(Vertex* to, const Vertex* from) {
    *to = *from;
    for (FaceVertex* fv = to->fvHead; fv; fv = fv->next) fv->vertex = to;
}

// The copy shares its fvs array with the source, so only one of the two may free it afterwards.
void newTetClip::moveFace(Face* to, const Face* from) {
    *to = *from;
    for (int i = 0; i < to->numFVs; ++i) to->fvs[i].face = to;
}
