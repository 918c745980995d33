// Unbreakable-box grouping: tetrahedra that meet across a face whose centre lies in one of the
// boxes are joined, transitively, into one group; those faces are listed for the caller.
//
// Ownership: writes the caller's group map and appends to the caller's list. Threads: any.
// Faces of tetrahedron t: face f lies opposite node f, face 0 = nodes (1, 2, 3),
// 1 = (0, 3, 2), 2 = (0, 1, 3), 3 = (0, 2, 1). Node indices must address tetNodes.
#pragma once

#include "UnbreakableBox.h"

#include <vector>

// tetNodes: three doubles per node; tets: four node indices per tetrahedron; groupMap: one int
// per tetrahedron, which the caller sets to the identity first. Returns the number of groups.
// Without boxes the identity stays and nothing is marked. Otherwise groups are numbered in the
// order of their lowest tetrahedron, and every marked face adds (face << 29) | tetrahedron to
// markedFaces, tetrahedra and faces in order (a shared marked face twice, once per side).
int groupTetsByBoxes(const UnbreakableBox* boxes, int numBoxes, const double* tetNodes, int numTets, const int* tets,
                     int* groupMap, std::vector<int>& markedFaces);
