// newTetClip: interior faces (slices into runs, tetrahedron-face loops, tessellation) and the area
// bookkeeping of cut faces.
#include "newTetClip.h"

using namespace ntc;

int newTetClip::joinAndTessellate(ClipTet*) { return 0; }

int newTetClip::emitInteriorFaces(ClipTet*) { return 0; }

int newTetClip::reportExcess(Surface*, Face*) { return 0; }
