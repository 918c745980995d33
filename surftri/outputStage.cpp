// Output stage of a converged pass.
#include "CsurftriWorker.h"

int Csurftri::worker::outputStage() { return 0; }
