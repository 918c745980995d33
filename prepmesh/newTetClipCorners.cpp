// newTetClip: output corners, their attribute arrays, the position hash and the emissions.
#include "newTetClip.h"

#include "clipGeometry.h"

#include <cstring>
#include <initializer_list>

using namespace ntc;

namespace {
// Cells along each axis. findLoc packs three cell numbers with the literals 1024 and 32, so the
// last bucket is 31 * 1024 + 31 * 32 + 31 = 32767. Those literals and the size of hash_ have to
// change together with this value.
constexpr int kHashCells = 32;
} // namespace

// Brings both arrays of a corner to the current set counts and zeroes them. Existing blocks are
// resized rather than replaced, so each pointer must be null or a block this corner alone owns.
int newTetClip::getVuvVcolor(OutputCorner* c) {
    if (numUVSets_ == 0) {
        clipFree(c->uvs);
        c->uvs = nullptr;
    } else {
        const size_t bytes = sizeof(double) * 2 * (size_t)numUVSets_;
        // The result goes into a separate variable first, so c->uvs still names the old block if
        // the call fails.
        void* p = clipRealloc(c->uvs, bytes);
        if (!p) return fail("ERROR: getVuvVcolor(): realloc(%p, %lu) failed\n", (void*)c->uvs, (unsigned long)bytes);
        c->uvs = static_cast<double*>(p);
        std::memset(c->uvs, 0, bytes);
    }
    if (numColorSets_ == 0) {
        clipFree(c->colours);
        c->colours = nullptr;
    } else {
        const size_t bytes = sizeof(double) * 4 * (size_t)numColorSets_;
        void* p = clipRealloc(c->colours, bytes);
        if (!p)
            return fail("ERROR: getVuvVcolor(): realloc(%p, %lu) failed\n", (void*)c->colours, (unsigned long)bytes);
        c->colours = static_cast<double*>(p);
        std::memset(c->colours, 0, bytes);
    }
    return 0;
}

// Gives a corner its own arrays after a plain struct copy left it sharing them with another
// corner. The old pointers are overwritten without being freed, because the other corner still
// owns those blocks. Both new blocks exist before either pointer changes, so a failure leaves the
// corner as it was.
int newTetClip::reInstanceVuvVcolor(OutputCorner* c) {
    double* uvs = nullptr;
    double* colours = nullptr;
    if (numUVSets_ > 0) {
        const size_t bytes = sizeof(double) * 2 * (size_t)numUVSets_;
        uvs = static_cast<double*>(clipMalloc(bytes));
        if (!uvs) return fail("ERROR: reInstanceVuvVcolor(): malloc(%lu) failed\n", (unsigned long)bytes);
        if (c->uvs)
            std::memcpy(uvs, c->uvs, bytes);
        else
            std::memset(uvs, 0, bytes);
    }
    if (numColorSets_ > 0) {
        const size_t bytes = sizeof(double) * 4 * (size_t)numColorSets_;
        colours = static_cast<double*>(clipMalloc(bytes));
        if (!colours) {
            clipFree(uvs);
            return fail("ERROR: reInstanceVuvVcolor(): malloc(%lu) failed\n", (unsigned long)bytes);
        }
        if (c->colours)
            std::memcpy(colours, c->colours, bytes);
        else
            std::memset(colours, 0, bytes);
    }
    c->uvs = uvs;
    c->colours = colours;
    return 0;
}

// Deep copy that reuses the target's own arrays. The two corners must differ, since getVuvVcolor
// zeroes the target before the values are copied.
int newTetClip::copyCorner(OutputCorner* to, const OutputCorner* from) {
    // The struct assignment overwrites both pointers. Without saving and restoring them the
    // target's blocks would leak and both corners would own the source's arrays.
    double* uvs = to->uvs;
    double* colours = to->colours;
    *to = *from;
    to->uvs = uvs;
    to->colours = colours;
    if (getVuvVcolor(to) != 0) return -1;
    // A source without arrays leaves the zeros that getVuvVcolor wrote.
    if (to->uvs && from->uvs) std::memcpy(to->uvs, from->uvs, sizeof(double) * 2 * (size_t)numUVSets_);
    if (to->colours && from->colours)
        std::memcpy(to->colours, from->colours, sizeof(double) * 4 * (size_t)numColorSets_);
    return 0;
}

void newTetClip::freeCornerArrays(OutputCorner* c) {
    clipFree(c->uvs);
    clipFree(c->colours);
    c->uvs = nullptr;
    c->colours = nullptr;
}

// Frees what the corners own but keeps each list's storage and capacity, so the next run appends
// without allocating again.
void newTetClip::emptyOutputs() {
    for (int l = 0; l < 3; ++l) {
        for (int i = 0; i < lists_[l].count; ++i) freeCornerArrays(&lists_[l].data[i]);
        lists_[l].count = 0;
        pubCount_[l] = 0;
        pubFirst_[l] = nullptr;
    }
}

// Takes a snapshot of the three lists. The pointers lead into the lists' own storage, so it has to
// run after the last append: a later realloc would leave them stale.
void newTetClip::publish() {
    for (int l = 0; l < 3; ++l) {
        pubCount_[l] = lists_[l].count;
        pubFirst_[l] = lists_[l].count ? lists_[l].data : nullptr;
    }
}

// Returns one shared Loc per position, creating it on first use, or null when none can be had.
// Positions are compared exactly, so two points that differ in the last bit get separate entries.
Loc* newTetClip::findLoc(const double p[3]) {
    int idx[3];
    for (int a = 0; a < 3; ++a) {
        // Clamp in floating point: a far point's cell number need not fit an int.
        double c = (p[a] - hashOrigin_[a]) / hashCell_[a];
        // The negated test also sends a NaN to cell 0; a plain c < 0.0 would let it through to the
        // int conversion.
        if (!(c >= 0.0)) c = 0.0;
        if (c > kHashCells - 1) c = kHashCells - 1;
        idx[a] = static_cast<int>(c);
    }
    // Cells (2, 3, 4) give 2 * 1024 + 3 * 32 + 4 = 2148.
    const int bucket = idx[0] * 1024 + idx[1] * 32 + idx[2];
    for (Loc* l = hash_[bucket]; l; l = l->next)
        if (l->pos[0] == p[0] && l->pos[1] == p[1] && l->pos[2] == p[2]) return l;
    Loc* l = getLoc();
    if (!l) return nullptr;
    std::memcpy(l->pos, p, sizeof l->pos);
    l->index = -1;
    l->next = hash_[bucket];
    hash_[bucket] = l;
    return l;
}

// The list takes over the corner's arrays; the corner's pointers are cleared.
int newTetClip::appendCorner(CornerList& list, OutputCorner* c) {
    if (list.count == list.capacity) {
        // Capacity runs 64, 128, 256 and so on, which keeps the number of reallocations small for
        // long lists.
        const int cap = list.capacity ? 2 * list.capacity : 64;
        const size_t bytes = sizeof(OutputCorner) * (size_t)cap;
        void* p = clipRealloc(list.data, bytes);
        if (!p) {
            // The arrays are consumed on failure too, so callers have nothing to clean up in
            // either case.
            freeCornerArrays(c);
            return fail("ERROR: emitCorner(): realloc(%p, %lu) failed", (void*)list.data, (unsigned long)bytes);
        }
        list.data = static_cast<OutputCorner*>(p);
        list.capacity = cap;
    }
    list.data[list.count++] = *c;
    c->uvs = nullptr;
    c->colours = nullptr;
    return 0;
}

// Sets everything except pieceTet, vertexTet and faceId, which the emitters add. The sign flips
// the normal only; tangents are copied as they are.
int newTetClip::fillCorner(OutputCorner* c, const double pos[3], const double normal[3], double normalSign,
                           const double tangent1[3], const double tangent2[3], const double attr[kNumAttr]) {
    c->loc = findLoc(pos);
    if (!c->loc) return -1;
    for (int a = 0; a < 3; ++a) c->normal[a] = normalSign * normal[a];
    std::memcpy(c->tangent1, tangent1, sizeof c->tangent1);
    std::memcpy(c->tangent2, tangent2, sizeof c->tangent2);
    if (getVuvVcolor(c) != 0) return -1;
    // attr holds all U values together, then all V values, while the corner stores pairs. For set
    // 1, attr[kU + 1] goes to uvs[2] and attr[kV + 1] to uvs[3].
    for (int k = 0; k < numUVSets_; ++k) {
        c->uvs[2 * k] = attr[kU + k];
        c->uvs[2 * k + 1] = attr[kV + k];
    }
    for (int k = 0; k < numColorSets_; ++k) {
        c->colours[4 * k] = attr[kRed + k];
        c->colours[4 * k + 1] = attr[kGreen + k];
        c->colours[4 * k + 2] = attr[kBlue + k];
        c->colours[4 * k + 3] = attr[kAlpha + k];
    }
    return 0;
}

int newTetClip::emitFaceVertex(const FaceVertex* fv) {
    OutputCorner* c = &scratch_[3];
    const double* p = fv->vertex->pos;
    if (fillCorner(c, p, fv->normal, 1.0, fv->tangent1, fv->tangent2, fv->attr) != 0) return -1;
    // Clears bit 30 of the result, so that (1 << 30) + 5 is stored as 5.
    const int tet = locatePoint(p[0], p[1], p[2]) & ~(1 << 30);
    c->pieceTet = tet;
    c->vertexTet = tet;
    c->faceId = fv->face ? fv->face->faceId : 0;
    return appendCorner(lists_[0], c);
}

int newTetClip::emitTempVertex(CornerList& list, TempVertex* tv, bool reversed) {
    OutputCorner* c = &scratch_[3];
    if (fillCorner(c, tv->pos, tv->normal, reversed ? -1.0 : 1.0, tv->tangent1, tv->tangent2, tv->attr) != 0) return -1;
    // The number is the offset into tets_, so curTet_ must point into that array.
    c->pieceTet = curTet_ ? static_cast<int>(curTet_ - tets_) : 0;
    c->vertexTet = locatePoint(tv->pos[0], tv->pos[1], tv->pos[2]) & ~(1 << 30);
    c->faceId = tv->face ? tv->face->faceId : 0;
    return appendCorner(list, c);
}

int newTetClip::emitTriangle(TempVertex* a, TempVertex* b, TempVertex* c) {
    if (emitTempVertex(lists_[0], a, false) != 0 || emitTempVertex(lists_[0], b, false) != 0 ||
        emitTempVertex(lists_[0], c, false) != 0)
        return -1;
    // The back side repeats the triangle as a, c, b with negated normals, so that winding and
    // normals both face the other way.
    if (surfaceDefect_) {
        if (emitTempVertex(lists_[0], a, true) != 0 || emitTempVertex(lists_[0], c, true) != 0 ||
            emitTempVertex(lists_[0], b, true) != 0)
            return -1;
    }
    if ((options_ & PM_OPT_AREA_REPORT) && vertexMarks_ && faceAreas_) {
        // Cut points carry no input vertex and are passed over.
        for (TempVertex* t : {a, b, c})
            if (t->vertex) vertexMarks_[t->vertex->inputIndex] = 0;
        const Face* f = a->face;
        // A zero component would divide by zero below.
        if (f && f->dominant != 0.0) {
            const int ua = f->axis == 1 ? 1 : 0;
            const int va = f->axis == 3 ? 1 : 2;
            // Twice the area after dropping the coordinate named by axis. Dividing by the normal's
            // dominant component undoes the projection: a value of 12 with dominant 0.6 books 12 /
            // 1.2 = 10.
            const double area2 = (b->pos[ua] - a->pos[ua]) * (c->pos[va] - a->pos[va]) -
                                 (c->pos[ua] - a->pos[ua]) * (b->pos[va] - a->pos[va]);
            // The magnitude of the dominant component: a face facing -x, -y or -z books a
            // positive area like any other.
            faceAreas_[2 * f->inputFace + 1] += std::fabs(area2) / (2.0 * std::fabs(f->dominant));
        }
    }
    return 0;
}

// Keeps existing entries and zeroes just the added tail. The array may move, so pointers into it
// have to be taken again afterwards.
int newTetClip::growTempVerts(int n) {
    const size_t had = tempVerts_.capacity();
    if (size_t(n) <= had) return 0;
    if (!tempVerts_.reserve(size_t(n), "growTempVerts", message_)) return -1;
    std::memset(static_cast<void*>(tempVerts_.data() + had), 0, sizeof(TempVertex) * (size_t(n) - had));
    return 0;
}

int newTetClip::loadFace(const Face* f) {
    if (growTempVerts(f->numFVs) != 0) return -1;
    for (int i = 0; i < f->numFVs; ++i) {
        const FaceVertex* fv = &f->fvs[i];
        TempVertex* t = &tempVerts_[i];
        // Clears the tetFaces marks that an earlier cut left in this slot.
        std::memset(static_cast<void*>(t), 0, sizeof *t);
        std::memcpy(t->pos, fv->vertex->pos, sizeof t->pos);
        std::memcpy(t->normal, fv->normal, sizeof t->normal);
        std::memcpy(t->tangent1, fv->tangent1, sizeof t->tangent1);
        std::memcpy(t->tangent2, fv->tangent2, sizeof t->tangent2);
        std::memcpy(t->attr, fv->attr, sizeof t->attr);
        t->tol = fv->vertex->tol;
        t->planeTol = std::sqrt(t->tol);
        t->face = const_cast<Face*>(f);
        t->vertex = fv->vertex;
    }
    return f->numFVs;
}

bool newTetClip::coincide(const TempVertex* a, const TempVertex* b) {
    return pointsCoincide(a->pos, a->tol, b->pos, b->tol);
}
