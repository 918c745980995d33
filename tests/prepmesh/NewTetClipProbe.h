// Test access to the clipper's internals: the records and steps that no public call reaches
// on its own (triangulation of one piece, emission of a triangle, pools).
#pragma once

#include "newTetClip.h"

// Holds no state of its own: each function works on the clipper passed in, so earlier calls decide
// what later ones see. To build a face by hand, call startTet, pass the returned face to addSlice
// for each segment, then call joinAndTessellateFace with the same indices.
struct NewTetClipProbe {
    static ntc::Surface* firstSurface(newTetClip& c) { return c.surfHead_; }
    static int numNodes(newTetClip& c) { return c.numNodes_; }
    // One tetrahedron's cut and join, as clipTets does it for the first surface.
    static int cutAndJoin(newTetClip& c, int t) {
        ntc::ClipTet* ct = &c.tets_[t];
        // The current surface and tetrahedron are set before any step runs, as startTet does too.
        c.curSurface_ = c.surfHead_;
        c.curTet_ = ct;
        // The first step that fails ends the sequence, so nothing is cut after a failed reset.
        if (c.resetTet(ct) != 0 || c.cutNearFaces(ct, c.surfHead_) != 0) return -1;
        return c.joinSlices(ct);
    }
    static ntc::TetFace* startTet(newTetClip& c, int t, int f) {
        c.curSurface_ = c.surfHead_;
        c.curTet_ = &c.tets_[t];
        c.resetTet(c.curTet_);
        return &c.tets_[t].faces[f];
    }
    static bool addSlice(newTetClip& c, ntc::TetFace* F, const double* p, const double* q) {
        return c.getSlice(F->runHead, p, q) != nullptr;
    }
    // Joins the slices of the whole tetrahedron but tessellates face f alone.
    static int joinAndTessellateFace(newTetClip& c, int t, int f) {
        if (c.joinSlices(&c.tets_[t]) != 0) return -1;
        return c.tessellateTetFace(&c.tets_[t].faces[f], c.surfHead_);
    }
    // Does no joining itself, so it suits a tetrahedron already handled by cutAndJoin.
    static int tessellateFace(newTetClip& c, int t, int f) {
        return c.tessellateTetFace(&c.tets_[t].faces[f], c.surfHead_);
    }
    static ntc::TetNode* node(newTetClip& c, int i) { return &c.nodes_[i]; }
    // The last argument is fixed to true; the false case cannot be reached from here.
    static int insideTest(newTetClip& c, ntc::Surface* s, const double p[3]) { return c.insideTest(s, p, true); }
    static int numTets(newTetClip& c) { return c.numTets_; }
    static ntc::ClipTet* tet(newTetClip& c, int t) { return &c.tets_[t]; }
    static int loadFace(newTetClip& c, const ntc::Face* f) { return c.loadFace(f); }
    static ntc::TempVertex* temp(newTetClip& c, int i) { return &c.tempVerts_[i]; }
    static int growTemp(newTetClip& c, int n) { return c.growTempVerts(n); }
    static int triangulate(newTetClip& c, const int* loop, int n) { return c.triangulate(loop, n); }
    // Takes indices into tempVerts_, so the three entries must be filled in beforehand.
    static int emitTriangle(newTetClip& c, int a, int b, int d) {
        return c.emitTriangle(&c.tempVerts_[a], &c.tempVerts_[b], &c.tempVerts_[d]);
    }
    // Gives the number of valid entries behind the pointer from listA; both look at the first list
    // only.
    static int listACount(newTetClip& c) { return c.lists_[0].count; }
    static const OutputCorner* listA(newTetClip& c) { return c.lists_[0].data; }
    static bool coincide(const ntc::TempVertex* a, const ntc::TempVertex* b) { return newTetClip::coincide(a, b); }
    static Loc* findLoc(newTetClip& c, const double p[3]) { return c.findLoc(p); }
    static ntc::Point* getPoint(newTetClip& c) { return c.getPoint(); }
    // Goes straight to the pool, and pointBlocks reads the same pool, so a test can see whether
    // returned points are reused before another block is added.
    static void putPoint(newTetClip& c, ntc::Point* p) { c.pointPool_.put(p); }
    static int pointBlocks(newTetClip& c) { return c.pointPool_.blockCount(); }
    static ntc::Loop* getLoop(newTetClip& c, int n) { return c.getLoop(n); }
    static void releaseLoops(newTetClip& c, ntc::Loop* l) { c.releaseLoops(l); }
    static ntc::LiteralEdge* literalEdge(newTetClip& c, ntc::Vertex* a, ntc::Vertex* b, ntc::Face* f) {
        return c.getLiteralEdge(a, b, f);
    }
    static ntc::NumericalEdge* numericalEdge(newTetClip& c, ntc::NumericalVertex* a, ntc::NumericalVertex* b) {
        return c.getNumericalEdge(a, b);
    }
    static int copyCorner(newTetClip& c, OutputCorner* to, const OutputCorner* from) { return c.copyCorner(to, from); }
    // Like coincide, this calls a static member, so it needs no clipper.
    static void freeCorner(OutputCorner* oc) { newTetClip::freeCornerArrays(oc); }
};
