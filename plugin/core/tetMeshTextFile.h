// The text tetrahedral mesh an export writes per object ("<object>.vtm"): node and
// tetrahedron counts, the world positions of the nodes, the four node indices of every
// tetrahedron and, per node, whether animation drives it ("# <value>").
//
// No ownership: the writer reads the caller's arrays and writes to a stream the caller opens
// and closes. Any thread.
#pragma once

#include <cstdio>

// positions: 3 doubles per node; tets: 4 node indices per tetrahedron; driven: 1 int per node.
void writeTetMeshText(std::FILE* file, int nodeCount, const double* positions, int tetCount, const int* tets,
                      const int* driven);
