#include "TetMeshRun.h"

namespace tetmesh {

// Density regions are registered but not yet re-meshed: the first pass's mesh stands.
int refineDensityRegions(TetMeshRun&) { return 0; }

}  // namespace tetmesh
