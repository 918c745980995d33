// Script host and test interface of the host stand-in. Used by the zelhost program and by
// tests only; plug-in code never includes it.
//
// A Host runs lines of the host's script language (see scriptHost.cpp for the command list)
// against the one process-wide scene, and exposes what tests need to see: the message log,
// compute statuses, mesh values, the progress-window call log and fault points.
// Ownership: the scene is process-wide; a Host constructed with fresh = true empties it
// (plug-ins stay loaded). Pointers returned stay valid until the next run().
// Threads: main thread only (debug builds assert that every API call comes from the thread that
// first used the host).
#pragma once

#include <maya/MDataHandle.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>

#include <string>
#include <vector>

namespace mayaapi {

struct MeshData;

struct Message {
    std::string kind; // "info", "warning", "error", "perror", "python", "result", "host"
    std::string text;
};

struct Result {
    MStatus status;
    std::vector<std::string> values; // the last command's result, one entry per item
    std::string text() const;        // values joined with single blanks
};

class Host {
public:
    explicit Host(bool fresh = true);

    // Runs one or more lines; stops at the first failing command.
    Result run(const std::string& script);
    Result runFile(const std::string& path);

    const std::vector<Message>& messages() const;
    std::vector<std::string> messageTexts(const std::string& kind) const;
    void clearMessages();
    void setEcho(bool on); // messages and results also printed (default on)
    // Error messages and MStatus::perror reports shown so far, not counting those of commands
    // run under catch or catchQuiet; zelhost's exit status is a failure whenever it is not 0.
    int errorCount() const;
    // Progress-window status lines printed live to stderr (a few per second at most); off by default.
    void setLiveProgress(bool on);

    // Pulls the plug as getAttr would; the status of its evaluation.
    MStatus pull(const std::string& plug);
    // Status of the last compute call for the plug; -1 when compute was never called for it.
    int lastComputeStatus(const std::string& plug) const;
    // The mesh held by a mesh-valued plug after pulling it; null when it holds none.
    const MeshData* mesh(const std::string& plug);
    // The same value as an object for MFnMesh (a copy: changing it changes nothing in the scene).
    MObject meshObject(const std::string& plug);
    const std::vector<std::string>& progressLog() const;

    // Fault points: the next `count` calls of `point` (for `arg`, when given) fail; -1 = all.
    void failAt(const std::string& point, const std::string& arg = std::string(), int count = -1);
    void clearFaults();

    // A handle into a plug's storage, as a compute's outputValue would give it (no pull).
    MDataHandle handle(const std::string& plug);
    // Forgets every loaded plug-in without calling its uninitializePlugin: deletes its nodes,
    // drops its types and commands and unmaps the library, so a test can load it afresh.
    void unloadAllPlugins();

    std::vector<std::string> registeredTypes() const;    // plug-in node types, registration order
    std::vector<std::string> registeredCommands() const; // plug-in commands, registration order
};

// The script interpreter behind Host::run and MGlobal::executeCommand.
MStatus runScript(const std::string& script, std::vector<std::string>* lastResult);
void resetScene(bool keepPlugins);

} // namespace mayaapi
