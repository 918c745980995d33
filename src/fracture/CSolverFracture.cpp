// CSolver's fracture pass: the candidates found by the island solves are split once per
// sub-step, on the stepping thread, after every island has been solved.
#include "solve/CSolver.h"

void CSolver::processFracture() { fractureManager.process(); }
