/*
 * Puts the GLU polygon tessellator behind plain function types, so that callers need no GLU
 * headers. Each Tessellator pairs a GLU object with the caller's callbacks and polygon data. GLU
 * is given the record itself as its polygon data, and the trampolines use it to find the caller's
 * function and pass on the caller's own pointer. Callbacks and properties are set first; then a
 * polygon is begun, its contours are begun, filled and ended one by one, and endPolygon has GLU
 * deliver the result through the callbacks.
 */
#include "gluAdapter.h"

#include <GL/gl.h>
#include <GL/glu.h>

namespace glu {

// The record's address is what GLU hands back to the trampolines, so it must stay in place and
// alive from beginPolygon to endPolygon.
struct Tessellator {
    GLUtesselator* tess = nullptr;
    void* polygonData = nullptr;
    BeginFn begin = nullptr;
    VertexFn vertex = nullptr;
    EndFn end = nullptr;
    CombineFn combine = nullptr;
    ErrorFn error = nullptr;
    EdgeFlagFn edgeFlag = nullptr;
};

namespace {

// GLU hands every data callback the polygon data given to gluTessBeginPolygon, which is the
// adapter's own record; the caller's data travels inside it.
void GLAPIENTRY beginTrampoline(GLenum type, void* self) {
    auto* t = static_cast<Tessellator*>(self);
    if (t->begin) t->begin(static_cast<int>(type), t->polygonData);
}
void GLAPIENTRY vertexTrampoline(void* vertexData, void* self) {
    auto* t = static_cast<Tessellator*>(self);
    if (t->vertex) t->vertex(vertexData, t->polygonData);
}
void GLAPIENTRY endTrampoline(void* self) {
    auto* t = static_cast<Tessellator*>(self);
    if (t->end) t->end(t->polygonData);
}
void GLAPIENTRY combineTrampoline(GLdouble coords[3], void* neighbours[4], GLfloat weights[4], void** outData,
                                  void* self) {
    auto* t = static_cast<Tessellator*>(self);
    // GLU calls this where edges cross or vertices merge. The caller's function has to store the
    // new vertex's data in outData, because GLU later passes that pointer to the vertex callback.
    if (t->combine) t->combine(coords, neighbours, weights, outData, t->polygonData);
}
void GLAPIENTRY errorTrampoline(GLenum errorNumber, void* self) {
    auto* t = static_cast<Tessellator*>(self);
    if (t->error) t->error(static_cast<int>(errorNumber), t->polygonData);
}
void GLAPIENTRY edgeFlagTrampoline(GLboolean flag, void* self) {
    auto* t = static_cast<Tessellator*>(self);
    if (t->edgeFlag) t->edgeFlag(flag != GL_FALSE, t->polygonData);
}

// GLU takes every callback as void (*)(void); a cast to that type is the sanctioned way through.
template <typename Fn>
_GLUfuncptr asGluCallback(Fn fn) {
    return reinterpret_cast<_GLUfuncptr>(reinterpret_cast<void (*)(void)>(fn));
}

} // namespace

Tessellator* newTessellator() {
    GLUtesselator* tess = gluNewTess();
    if (!tess) return nullptr;
    auto* t = new Tessellator;
    t->tess = tess;
    return t;
}

void deleteTessellator(Tessellator* tess) {
    if (!tess) return;
    // The GLU object goes first, while the record that holds its pointer still exists.
    gluDeleteTess(tess->tess);
    delete tess;
}

void setBeginCallback(Tessellator* t, BeginFn fn) {
    t->begin = fn;
    // A null fn unregisters the trampoline too, which returns GLU to its behaviour without that
    // callback; the other setters do the same.
    gluTessCallback(t->tess, GLU_TESS_BEGIN_DATA, fn ? asGluCallback(&beginTrampoline) : nullptr);
}
void setVertexCallback(Tessellator* t, VertexFn fn) {
    t->vertex = fn;
    gluTessCallback(t->tess, GLU_TESS_VERTEX_DATA, fn ? asGluCallback(&vertexTrampoline) : nullptr);
}
void setEndCallback(Tessellator* t, EndFn fn) {
    t->end = fn;
    gluTessCallback(t->tess, GLU_TESS_END_DATA, fn ? asGluCallback(&endTrampoline) : nullptr);
}
void setCombineCallback(Tessellator* t, CombineFn fn) {
    t->combine = fn;
    // Without a combine callback GLU reports an error for contours that intersect, since it cannot
    // make the vertex it needs.
    gluTessCallback(t->tess, GLU_TESS_COMBINE_DATA, fn ? asGluCallback(&combineTrampoline) : nullptr);
}
void setErrorCallback(Tessellator* t, ErrorFn fn) {
    t->error = fn;
    gluTessCallback(t->tess, GLU_TESS_ERROR_DATA, fn ? asGluCallback(&errorTrampoline) : nullptr);
}
void setEdgeFlagCallback(Tessellator* t, EdgeFlagFn fn) {
    t->edgeFlag = fn;
    // While an edge flag callback is registered GLU emits separate triangles only, no fans or
    // strips, so setting one also changes what the begin callback receives.
    gluTessCallback(t->tess, GLU_TESS_EDGE_FLAG_DATA, fn ? asGluCallback(&edgeFlagTrampoline) : nullptr);
}

void setWindingRule(Tessellator* t, Winding rule) {
    // Odd is also GLU's own default, and it stays in force for a value outside the enumeration.
    GLdouble value = GLU_TESS_WINDING_ODD;
    switch (rule) {
    case Winding::Odd:
        value = GLU_TESS_WINDING_ODD;
        break;
    case Winding::NonZero:
        value = GLU_TESS_WINDING_NONZERO;
        break;
    case Winding::Positive:
        value = GLU_TESS_WINDING_POSITIVE;
        break;
    case Winding::Negative:
        value = GLU_TESS_WINDING_NEGATIVE;
        break;
    case Winding::AbsGeqTwo:
        value = GLU_TESS_WINDING_ABS_GEQ_TWO;
        break;
    }
    gluTessProperty(t->tess, GLU_TESS_WINDING_RULE, value);
}

void setBoundaryOnly(Tessellator* t, bool boundaryOnly) {
    // GLU properties are doubles; any non-zero value here asks for outline loops instead of filled
    // triangles.
    gluTessProperty(t->tess, GLU_TESS_BOUNDARY_ONLY, boundaryOnly ? 1.0 : 0.0);
}

// A normal of 0, 0, 0 makes GLU work out the plane from the vertices.
void setNormal(Tessellator* t, double x, double y, double z) { gluTessNormal(t->tess, x, y, z); }

void beginPolygon(Tessellator* t, void* polygonData) {
    // Stored before GLU starts, because the trampolines read it from the record. It stays set
    // until the next beginPolygon.
    t->polygonData = polygonData;
    gluTessBeginPolygon(t->tess, t);
}
void beginContour(Tessellator* t) { gluTessBeginContour(t->tess); }
void addVertex(Tessellator* t, const double coords[3], void* vertexData) {
    // GLU copies the coordinates into its own mesh; the const_cast only satisfies its signature.
    gluTessVertex(t->tess, const_cast<GLdouble*>(coords), vertexData);
}
void endContour(Tessellator* t) { gluTessEndContour(t->tess); }
// Tessellation happens in this call, so each vertexData pointer given to addVertex must remain
// valid until it returns.
void endPolygon(Tessellator* t) { gluTessEndPolygon(t->tess); }

// Reading the error also clears it in OpenGL, so a second call does not report the same one again.
int lastGlError() { return static_cast<int>(glGetError()); }

const char* errorString(int code) {
    const GLubyte* text = gluErrorString(static_cast<GLenum>(code));
    // An unknown code yields an empty string, so callers can print the result without a null
    // check.
    return text ? reinterpret_cast<const char*>(text) : "";
}

} // namespace glu
