// Base class of plug-in commands. The host creates one instance per call, runs doIt, reads the
// result set through setResult/appendToResult and deletes the instance (commands are not
// undoable here).
// Threads: main thread only.
#pragma once

#include <maya/MArgList.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>

class OPENMAYA_EXPORT MPxCommand {
public:
    MPxCommand() = default;
    virtual ~MPxCommand() = default;
    virtual MStatus doIt(const MArgList& args) = 0;
    virtual MStatus undoIt() { return MStatus::kSuccess; }
    virtual MStatus redoIt() { return MStatus::kSuccess; }
    virtual bool isUndoable() const { return false; }
    virtual bool hasSyntax() const { return false; }

    static void clearResult();
    static void setResult(const MString& v);
    static void setResult(const char* v) { setResult(MString(v)); }
    static void setResult(int v);
    static void setResult(double v);
    static void setResult(bool v);
    static void setResult(const MStringArray& v);
    static void appendToResult(const MString& v);
    static void appendToResult(const char* v) { appendToResult(MString(v)); }
    static void appendToResult(int v);
    static void appendToResult(double v);
    static void displayInfo(const MString& text);
    static void displayWarning(const MString& text);
    static void displayError(const MString& text);
};
