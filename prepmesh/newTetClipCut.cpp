// newTetClip: cutting surface faces by tetrahedra, slices, interior faces and the area
// bookkeeping of cut faces.
//
// Until the cutting lands these steps emit nothing: clip modes 1-3 run their phases and publish
// empty lists.
#include "newTetClip.h"

using namespace ntc;

int newTetClip::cutNearFaces(ClipTet*, Surface*) { return 0; }

int newTetClip::matchTetMesh(ClipTet*) { return 0; }

int newTetClip::joinAndTessellate(ClipTet*) { return 0; }

int newTetClip::emitInteriorFaces(ClipTet*) { return 0; }

int newTetClip::reportExcess(Surface*, Face*) { return 0; }
