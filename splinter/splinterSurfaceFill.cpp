// Filling the openings of a splinterSurface: the tessellator callbacks that collect the outline
// loops of each opening.
#include "splinterSurface.h"

#include "gluAdapter.h"
#include "surfaceArrays.h"

#include <cstdlib>
#include <cstring>

void splinterSurface::onTessBegin(int type, void* self) {
    auto* s = static_cast<splinterSurface*>(self);
    s->tessPrimitive = type;
    s->pendingState = 0;
    if (type == glu::kLineLoop) {
        std::free(s->lineLoopVertices);
        s->lineLoopCapacity = 300;
        s->lineLoopCount = 0;
        s->lineLoopVertices = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * 300));
    }
}

void splinterSurface::onTessVertex(void* vertexData, void* self) {
    auto* s = static_cast<splinterSurface*>(self);
    const int v = static_cast<int>(reinterpret_cast<intptr_t>(vertexData));
    if (s->tessPrimitive == glu::kLineLoop) {
        growFor(s->lineLoopVertices, s->lineLoopCapacity, s->lineLoopCount + 1);
        s->lineLoopVertices[s->lineLoopCount++] = v;
    }
}

void splinterSurface::onTessEnd(void* self) {
    auto* s = static_cast<splinterSurface*>(self);
    if (s->tessPrimitive == glu::kLineLoop) releaseArray(s->lineLoopVertices, s->lineLoopCount, s->lineLoopCapacity);
}

void splinterSurface::onTessCombine(const double coords[3], void* const[4], const float[4], void** outData,
                                    void* self) {
    auto* s = static_cast<splinterSurface*>(self);
    const int v = s->appendVertex(coords[0], coords[1], coords[2]);
    *outData = reinterpret_cast<void*>(static_cast<intptr_t>(v));
}

void splinterSurface::onTessError(int, void*) { (void)glu::lastGlError(); }
