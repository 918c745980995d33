// Closing faces of a filled opening: their edges (found among the filling's entries and the edges
// it made, else new), the face with its normal, and every corner's attributes: the filling's own
// normal and tangent entries, a fresh planar-mapped UV per UV set and the record's one new-face
// colour entry per colour set. The first closing face of a filling fixes its cap frame and UV
// mapping.
#include "splinterSurface.h"

#include "gluAdapter.h"
#include "matrix3.h"
#include "meshGeometry.h"
#include "surfaceArrays.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

// Searches the opening's contour entries first, then the edges made since the filling began, and
// appends an edge only when both miss. Neighbouring closing faces thereby share one edge, and
// those along the contour use the edge that bounds the opening. Callers test for a negative
// result.
int splinterSurface::findOrAddCapEdge(int a, int b) {
    for (int k = 0; k < openingEntryCount; ++k) {
        const int e = openingEntries[k];
        if (e >= 0 && edges[e].joins(a, b)) return e;
    }
    for (int e = firstNewEdge; e < edgeCount; ++e)
        if (edges[e].joins(a, b)) return e;
    // No edge has equal ends, so a repeated vertex misses in both searches and is stopped here
    // before it can become an edge.
    if (a == b) {
        std::printf("bad tess add edge %d %d\n", a, b);
        return kInternalFailure;
    }
    const int e = appendEdge(a, b, 20);
    SurfaceEdge& E = edges[e];
    E.faces[0] = E.faces[1] = -2;
    E.faceMirror[0] = E.faceMirror[1] = -2;
    E.shell = newEdgeShell;
    return e;
}

// Works as a small state machine: pendingState counts the vertices held, and the third one makes a
// face. Separate triangles then drop back to 0, while strips and fans stay at 2 because each
// further vertex makes another face. For vertices 5, 6, 7, 8 a strip gives 5-6-7 and 6-7-8, a fan
// 5-6-7 and 5-7-8.
int splinterSurface::capVertex(int v) {
    if (pendingState == 0) {
        pendingVertices[0] = v;
        pendingState = 1;
        return 0;
    }
    int32_t* p = pendingVertices;
    if (tessPrimitive == glu::kTriangles) {
        if (pendingState == 1) {
            p[1] = v;
            pendingState = 2;
            return 0;
        }
        const int e0 = findOrAddCapEdge(p[0], v);
        if (e0 < 0) return kInternalFailure;
        const int e1 = findOrAddCapEdge(p[1], v);
        if (e1 < 0) return kInternalFailure;
        const int e2 = findOrAddCapEdge(p[0], p[1]);
        if (e2 < 0) return kInternalFailure;
        triangleEdges[0] = e0;
        triangleEdges[1] = e1;
        triangleEdges[2] = e2;
        p[2] = v;
        pendingState = 0;
        return makeCapTriangle();
    }
    const int e = findOrAddCapEdge(p[0], v);
    if (e < 0) return kInternalFailure;
    if (pendingState == 1) {
        p[1] = v;
        pendingState = 2;
        triangleEdges[0] = e;
        return 0;
    }
    triangleEdges[1] = e;
    const int third = findOrAddCapEdge(p[1], v);
    if (third < 0) return kInternalFailure;
    triangleEdges[2] = third;
    p[2] = v;
    if (makeCapTriangle() != 0) return kInternalFailure;
    if (tessPrimitive == glu::kTriangleStrip) {
        // Slot 0 must hold the edge p0-p1 of the next triangle. In a strip that is old p1 to v,
        // kept in slot 2; in a fan it is centre to v, kept in slot 1.
        triangleEdges[0] = triangleEdges[2];
        p[0] = p[1];
        p[1] = v;
    } else { // fan: p0 stays the centre
        triangleEdges[0] = triangleEdges[1];
        p[1] = v;
    }
    return 0;
}

int splinterSurface::makeCapTriangle() {
    if (!capFrameReady) {
        const SurfaceEdge& E = edges[triangleEdges[0]];
        const double* pa = position(E.vertexA);
        const double* pb = position(E.vertexB);
        const double e[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
        const double elen = std::sqrt(dotProduct(e, e));
        for (int a = 0; a < 3; ++a) capBinormal[a] = e[a] / elen;
        double c[3];
        crossProduct(e, tessNormal, c);
        const double clen = std::sqrt(dotProduct(c, c));
        for (int a = 0; a < 3; ++a) capTangent[a] = c[a] / clen;
        // Columns tessNormal, e, capTangent.
        const double M[9] = {tessNormal[0], e[0],          capTangent[0], tessNormal[1], e[1],
                             capTangent[1], tessNormal[2], e[2],          capTangent[2]};
        double Minv[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        // A singular frame leaves a zero matrix, so every corner of the filling lands on the
        // offset (0.5, 0.5).
        if (!invertMatrix3(M, Minv)) std::memset(Minv, 0, sizeof Minv);
        // Minv splits an offset from pa into shares along tessNormal, e and capTangent; S turns
        // the last two into u and v. For an edge of length 2, a unit tessNormal across it and
        // scale 0.5, clen is 2: pa maps to (0.5, 0.5) and the other end to (1.5, 0.5).
        for (int s = 0; s < uvSetCount; ++s) {
            const double k = uvScales[s];
            const double S[9] = {0, clen * k, 0, 0, 0, k, -1, 0, 0};
            multiplyMatrix3(S, Minv, uvMatrices[s]);
            std::memcpy(uvOrigins[s], pa, sizeof uvOrigins[s]);
            uvOffsets[s][0] = 0.5;
            uvOffsets[s][1] = 0.5;
            uvOffsets[s][2] = 0;
        }
        capFrameReady = true;
    }

    const int face = appendFace(3);
    if (face < 0) {
        std::printf("bad findex %d tess new face\n", face);
        return kInternalFailure;
    }
    {
        SurfaceFace& f = faces[face];
        f.edgeCount = 3;
        for (int k = 0; k < 3; ++k) f.edges[k] = triangleEdges[k];
        f.group = -1;
        f.ID = -1;
        for (int a = 0; a < 3; ++a) f.capNormal[a] = capFacing * tessNormal[a];
        f.shell = newEdgeShell;
        f.visitStamp = 0;
        f.opening = openingCounter;
    }
    int loop[5];
    const int len = faceLoop(face, loop);
    SurfaceFace& f = faces[face];
    // No unit normal has a component of 2, so the test normal[0] < 1.5 picks out these faces.
    // Otherwise the sign depends on the loop's direction, hence the flip towards capNormal.
    if (isDegeneratePolygon(loop, len)) {
        f.normal[0] = 2;
        f.normal[1] = f.normal[2] = 0;
    } else {
        polygonNormal(loop, len, f.normal);
        if (dotProduct(f.normal, f.capNormal) < 0)
            for (double& x : f.normal) x = -x;
    }

    for (int k = 0; k < 3; ++k) {
        const int edge = triangleEdges[k];
        EdgeFaceUse use;
        std::memset(&use, 0, sizeof use);
        for (int end = 0; end < 2; ++end) {
            CornerRecord& c = use.corner[end];
            c.vertex = end == 0 ? edges[edge].vertexA : edges[edge].vertexB;
            c.normalIndex = capFacing < 0 && capReverseNormalIndex >= 0 ? capReverseNormalIndex : capNormalIndex;
            c.tangentIndex = capTangentIndex;
            c.cornerFlag = -2;
            addCornerAttributes(c);
        }
        const int position = edges[edge].faceCount;
        appendFaceUse(edge, face, use);
        if (position < kFaceMirrorSize) edges[edge].faceMirror[position] = face;
    }
    return 0;
}

void splinterSurface::addCornerAttributes(CornerRecord& corner) {
    const double* p = position(corner.vertex);
    for (int s = 0; s < uvSetCount; ++s) {
        const double d[3] = {p[0] - uvOrigins[s][0], p[1] - uvOrigins[s][1], p[2] - uvOrigins[s][2]};
        double q[3];
        // Each call appends its own UV entry, so one triangle adds six per set.
        transformPoint3(uvMatrices[s], d, q);
        corner.uvIndices[s] = appendUV(s, {q[0] + uvOffsets[s][0], q[1] + uvOffsets[s][1], true});
    }
    // New corners share one colour entry per set; interpolateCorner recognises it by index and
    // keeps sharing it when such an edge is cut later.
    for (int s = 0; s < colorSetCount; ++s) {
        if (newColorIndex[s] < 0)
            newColorIndex[s] =
                appendColor(s, {newColorRed[s], newColorGreen[s], newColorBlue[s], newColorAlpha[s], true});
        corner.colorIndices[s] = newColorIndex[s];
    }
}
