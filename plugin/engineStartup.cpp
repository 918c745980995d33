#include "engineStartup.h"

#include "multiProc.h"

#include <maya/MGlobal.h>

#include <cstdio>
#include <string>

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
    // The line is composed first and written by one call: the stream locks itself for each
    // call, so lines raised on several worker threads at once come out whole, never mixed.
    std::string text = "ZEL ERROR!";
    if (file && *file) text += " " + std::string(file) + "(" + std::to_string(line) + ")";
    if (message && *message)
        text += " " + std::string(message);
    else if (expression && *expression)
        text += " " + std::string(expression);
    text += "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}
