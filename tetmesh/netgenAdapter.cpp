// The only translation unit that includes netgen. nglib's own entry points live in namespace
// nglib in Debian's build; ours carry other names, since a definition of our own named
// nglib::Ng_Init would interpose netgen's.
#include "netgenAdapter.h"

#include <cstddef>
#include <fstream>
namespace nglib {
#include <nglib.h>
}
#include <meshing.hpp>

// Declared by netgen's message handler but in no installed header; both are plain ints.
namespace netgen {
extern int printwarnings;
extern int printerrors;
} // namespace netgen

namespace tetmesh {

namespace {

// Never opened: everything written to it is dropped. It lives as long as the process, because
// netgen keeps writing to its debug stream after a run. Heap-allocated and never destroyed, so
// no static destructor can pull it from under netgen code running at exit.
std::ofstream& discardStream() {
    static std::ofstream* stream = new std::ofstream();
    return *stream;
}

} // namespace

void ngSetMessageSwitches() {
    netgen::printwarnings = 0;
    netgen::printerrors = 1;
    netgen::printdots = 0;
    netgen::printmessage_importance = 0;
}

void ngInit() {
    nglib::Ng_Init();
    std::ostream* discard = &discardStream();
    if (ngcore::testout != discard) delete ngcore::testout;
    ngcore::testout = discard;
}

void ngExit() { ngcore::testout = &discardStream(); }

NgMesh ngNewMesh() { return nglib::Ng_NewMesh(); }

void ngDeleteMesh(NgMesh mesh) {
    if (mesh) nglib::Ng_DeleteMesh(static_cast<nglib::Ng_Mesh*>(mesh));
}

void ngAddPoint(NgMesh mesh, const double p[3]) {
    double q[3] = {p[0], p[1], p[2]};
    nglib::Ng_AddPoint(static_cast<nglib::Ng_Mesh*>(mesh), q);
}

void ngAddTriangle(NgMesh mesh, const int32_t points[3]) {
    int pi[3] = {points[0], points[1], points[2]};
    nglib::Ng_AddSurfaceElement(static_cast<nglib::Ng_Mesh*>(mesh), nglib::NG_TRIG, pi);
}

void ngGenerateVolumeMesh(NgMesh mesh, const NgParams& params) {
    nglib::Ng_Meshing_Parameters mp;
    double f = params.fineness;
    if (f < 0.0) f = 0.0;
    if (f > 1.0) f = 1.0;
    mp.maxh = params.maxh;
    mp.fineness = f;
    mp.second_order = params.secondOrder;
    // Debian's nglib copies these two into netgen's segments per edge and curvature safety.
    mp.elementsperedge = 0.3 + 5.0 * f;
    mp.elementspercurve = 0.3 + 5.0 * f;
    nglib::Ng_GenerateVolumeMesh(static_cast<nglib::Ng_Mesh*>(mesh), &mp);
}

int32_t ngNumPoints(NgMesh mesh) { return nglib::Ng_GetNP(static_cast<nglib::Ng_Mesh*>(mesh)); }
int32_t ngNumTets(NgMesh mesh) { return nglib::Ng_GetNE(static_cast<nglib::Ng_Mesh*>(mesh)); }
int32_t ngNumTriangles(NgMesh mesh) { return nglib::Ng_GetNSE(static_cast<nglib::Ng_Mesh*>(mesh)); }

void ngGetPoint(NgMesh mesh, int32_t number, double p[3]) {
    nglib::Ng_GetPoint(static_cast<nglib::Ng_Mesh*>(mesh), number, p);
}

void ngGetTet(NgMesh mesh, int32_t number, int32_t points[4]) {
    int pi[NG_VOLUME_ELEMENT_MAXPOINTS] = {};
    nglib::Ng_GetVolumeElement(static_cast<nglib::Ng_Mesh*>(mesh), number, pi);
    for (int i = 0; i < 4; ++i) points[i] = pi[i];
}

void ngGetTriangle(NgMesh mesh, int32_t number, int32_t points[3]) {
    int pi[NG_SURFACE_ELEMENT_MAXPOINTS] = {};
    nglib::Ng_GetSurfaceElement(static_cast<nglib::Ng_Mesh*>(mesh), number, pi);
    for (int i = 0; i < 3; ++i) points[i] = pi[i];
}

void ngSetTerminate(int32_t value) { netgen::multithread.terminate = value; }

int32_t ngTerminate() { return netgen::multithread.terminate; }

} // namespace tetmesh
