#include "NumProcessors.h"

#include "engineStartup.h"
#include "multiProc.h"

#include <maya/MArgDatabase.h>

#include <maya/MString.h>

void* NumProcessors::creator() { return new NumProcessors; }

MStatus NumProcessors::doIt(const MArgList& args) {
    MStatus parsed;
    const MArgDatabase checked(MSyntax(), args, &parsed); // takes no arguments
    if (!parsed) return parsed;
    // The pool's thread count, also before a scene node has started the engine (its start-up
    // asks the same pool, so the count it keeps is the same).
    MString text;
    text += workerThreadCount != 0 ? workerThreadCount : multiProcInit(0);
    clearResult();
    setResult(text);
    return MStatus::kSuccess;
}
