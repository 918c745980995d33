// newTetClip: surface checks, surface grids and the inside test of tetrahedron nodes.
//
// Until the checks land the loaded mesh stays one surface, is never checked, gets no grid, and
// every tetrahedron node counts as outside every surface.
#include "newTetClip.h"

#include <cstring>

using namespace ntc;

int newTetClip::separateSurfaces() { return 0; }

int newTetClip::checkSurfaces() { return 0; }

int newTetClip::findVolumes() { return 0; }

int newTetClip::prepareSurfaces() { return 0; }

int newTetClip::locateNode(TetNode* n) {
    const size_t bytes = (size_t)(surfaceCounter_ > 0 ? surfaceCounter_ : 1);
    n->inside = static_cast<unsigned char*>(clipCalloc(bytes));
    if (!n->inside) return fail("ERROR: locateNode(): malloc(%lu) failed", (unsigned long)bytes);
    return 0;
}
