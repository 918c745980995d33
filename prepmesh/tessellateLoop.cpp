#include "tessellateLoop.h"

#include "gluAdapter.h"

namespace {

// What the callbacks share: GLU hands back the address of a corner's slot in the caller's
// pointer array, so slot - base is its position in the outline.
struct LoopTess {
    ntc::PolyPoint* const* base;
    int n;
    int* tris;
    int count; // corners written to tris
    bool failed;
};

void onBegin(int type, void* data) {
    // With an edge-flag callback set GLU gives independent triangles only.
    if (type != glu::kTriangles) static_cast<LoopTess*>(data)->failed = true;
}

void onVertex(void* vertexData, void* data) {
    auto* t = static_cast<LoopTess*>(data);
    const auto slot = static_cast<ntc::PolyPoint* const*>(vertexData) - t->base;
    if (slot < 0 || slot >= t->n || t->count >= 3 * (t->n - 2)) {
        t->failed = true;
        return;
    }
    t->tris[t->count++] = static_cast<int>(slot);
}

void onEdgeFlag(bool, void*) {}

// GLU merges corners at one position through here; any other call means the outline crosses
// itself and a triangle would need a corner the outline does not have.
void onCombine(const double coords[3], void* const neighbours[4], const float[4], void** out, void* data) {
    auto* t = static_cast<LoopTess*>(data);
    *out = nullptr;
    for (int i = 0; i < 4; ++i) {
        if (!neighbours[i]) continue;
        const ntc::PolyPoint* p = *static_cast<ntc::PolyPoint* const*>(neighbours[i]);
        if (p->x == coords[0] && p->y == coords[1] && p->z == coords[2]) {
            *out = neighbours[i];
            return;
        }
    }
    t->failed = true;
    *out = neighbours[0];
}

void onError(int, void* data) { static_cast<LoopTess*>(data)->failed = true; }

} // namespace

int tessellateLoop(ntc::PolyPoint* const* pts, int n, const double normal[3], int* tris) {
    if (n < 3) return 0;
    glu::Tessellator* tess = glu::newTessellator();
    if (!tess) return -1;
    LoopTess t{pts, n, tris, 0, false};
    glu::setWindingRule(tess, glu::Winding::Odd);
    glu::setNormal(tess, normal[0], normal[1], normal[2]);
    glu::setBeginCallback(tess, &onBegin);
    glu::setVertexCallback(tess, &onVertex);
    glu::setEdgeFlagCallback(tess, &onEdgeFlag);
    glu::setCombineCallback(tess, &onCombine);
    glu::setErrorCallback(tess, &onError);
    glu::beginPolygon(tess, &t);
    glu::beginContour(tess);
    for (int i = 0; i < n; ++i) {
        const double xyz[3] = {pts[i]->x, pts[i]->y, pts[i]->z};
        glu::addVertex(tess, xyz, const_cast<ntc::PolyPoint**>(pts + i));
    }
    glu::endContour(tess);
    glu::endPolygon(tess);
    glu::deleteTessellator(tess);
    if (t.failed || t.count % 3 != 0) return -1;
    return t.count / 3;
}
