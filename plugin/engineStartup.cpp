#include "engineStartup.h"

#include "multiProc.h"

#include <maya/MGlobal.h>

#include <cstdio>

ZEL* engineRoot = nullptr;
int workerThreadCount = 0;

bool initEngineRoot() {
    if (engineRoot) return true;
    engineRoot = GetZEL(ZEL_VERSION, 0, nullptr);
    if (!engineRoot) {
        MGlobal::displayError("ZEL: Couldn't get ZEL - probably wrong version number");
        return false;
    }
    workerThreadCount = multiProcInit(0);
    if (workerThreadCount > 1) {
        engineRoot->SetNumThreads(workerThreadCount);
        engineRoot->SetRunTaskCallback(multiProcRunTask);
        engineRoot->SetIsTaskDoneCallback(multiProcIsTaskDone);
        engineRoot->SetWaitTaskCallback(multiProcWaitTask);
        engineRoot->SetNewGroupCallback(multiProcNewGroup);
        engineRoot->SetIsGroupDoneCallback(multiProcIsGroupDone);
        engineRoot->SetWaitGroupCallback(multiProcWaitGroup);
    }
    return true;
}

void engineAssertHandler(const char* file, int32_t line, const char* expression, const char* message, void*) {
    std::fputs("ZEL ERROR!", stderr);
    if (file && *file) std::fprintf(stderr, " %s(%d)", file, static_cast<int>(line));
    if (message && *message)
        std::fprintf(stderr, " %s", message);
    else if (expression && *expression)
        std::fprintf(stderr, " %s", expression);
    std::fputs("\n", stderr);
    std::fflush(stderr);
}
