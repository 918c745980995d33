// Placeholders for the solver's solve and fracture passes, which live in their own units. The
// unit that defines one of these removes it here.
#include "CSolver.h"

void CSolver::solveIslands(double) {}
