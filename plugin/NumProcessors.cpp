#include "NumProcessors.h"

#include "engineStartup.h"

#include <maya/MString.h>

void* NumProcessors::creator() { return new NumProcessors; }

MStatus NumProcessors::doIt(const MArgList&) {
    MString text;
    text += workerThreadCount;
    clearResult();
    setResult(text);
    return MStatus::kSuccess;
}
