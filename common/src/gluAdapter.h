// The project's one door to the GLU polygon tessellator.
//
// Callers see their own function types and constants; the adapter registers fixed trampolines
// with GLU at the moment a caller sets a callback, so GLU sees the callbacks in the caller's order,
// and forwards each call with the polygon data given to beginPolygon().
// Ownership: newTessellator() hands out a tessellator that the caller frees with
// deleteTessellator(). Vertex coordinates given to addVertex() are copied by GLU.
// Threads: a tessellator is used by one thread at a time; distinct tessellators are independent.
#pragma once

namespace glu {

struct Tessellator;

// Primitive types reported to the begin callback (the OpenGL values).
constexpr int kLineLoop = 2;
constexpr int kTriangles = 4;
constexpr int kTriangleStrip = 5;
constexpr int kTriangleFan = 6;

enum class Winding { Odd, NonZero, Positive, Negative, AbsGeqTwo };

using BeginFn = void (*)(int type, void* polygonData);
using VertexFn = void (*)(void* vertexData, void* polygonData);
using EndFn = void (*)(void* polygonData);
// coords: position of the new vertex; neighbours and weights: up to four contributing vertices
// (unused slots null / 0); the callee stores the new vertex's data in *outData.
using CombineFn = void (*)(const double coords[3], void* const neighbours[4], const float weights[4], void** outData,
                           void* polygonData);
using ErrorFn = void (*)(int errorNumber, void* polygonData);
using EdgeFlagFn = void (*)(bool boundaryEdge, void* polygonData);

// Null when GLU cannot make a tessellator (out of memory).
Tessellator* newTessellator();
void deleteTessellator(Tessellator* tess);

void setBeginCallback(Tessellator* tess, BeginFn fn);
void setVertexCallback(Tessellator* tess, VertexFn fn);
void setEndCallback(Tessellator* tess, EndFn fn);
void setCombineCallback(Tessellator* tess, CombineFn fn);
void setErrorCallback(Tessellator* tess, ErrorFn fn);
void setEdgeFlagCallback(Tessellator* tess, EdgeFlagFn fn);

void setWindingRule(Tessellator* tess, Winding rule);
void setBoundaryOnly(Tessellator* tess, bool boundaryOnly);
void setNormal(Tessellator* tess, double x, double y, double z);

void beginPolygon(Tessellator* tess, void* polygonData);
void beginContour(Tessellator* tess);
void addVertex(Tessellator* tess, const double coords[3], void* vertexData);
void endContour(Tessellator* tess);
// Runs the tessellation; the callbacks are called from inside this call.
void endPolygon(Tessellator* tess);

// The OpenGL error flag (glGetError); 0 when none is set.
int lastGlError();

// GLU's description of an error number; "" where GLU has none.
const char* errorString(int code);

} // namespace glu
