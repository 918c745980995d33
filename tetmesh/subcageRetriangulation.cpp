#include "TetMeshRun.h"

namespace tetmesh {

// The group's surface faces stay as the first pass made them: the second pass still gets a
// closed surface, and the boundary triangles the faces stand for stay valid.
int retriangulateSubcage(TetMeshRun&, double) { return 0; }

}  // namespace tetmesh
