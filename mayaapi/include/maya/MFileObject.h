// A file name split into path and name, resolved as the application resolves it: the expanded
// forms replace environment variables ($NAME or ${NAME}; an unset variable stays as written),
// and the resolved forms also take a relative name from the workspace root (the `workspace`
// command, zelhost --workspace), so that a relative path does not depend on the process's
// working folder. The raw forms are the text as given. exists() is the only call touching the
// file system.
// Ownership: a plain value. Threads: any thread may use its own instances; the resolved forms
// read the workspace root, which the main thread sets between commands.
#pragma once

#include <maya/MString.h>

class OPENMAYA_EXPORT MFileObject {
public:
    MFileObject() = default;
    MStatus setRawFullName(const MString& fullName);
    MStatus setRawPath(const MString& path);
    MStatus setRawName(const MString& name);
    MString rawFullName() const { return fPath + fName; }
    MString rawPath() const { return fPath; }
    MString rawName() const { return fName; }
    MString expandedFullName() const;
    MString expandedPath() const;
    MString resolvedFullName() const;
    MString resolvedPath() const;
    MString resolvedName() const;
    MString fullName() const { return rawFullName(); }
    MString path() const { return fPath; }
    MString name() const { return fName; }
    bool exists() const;

private:
    MString fPath;
    MString fName;
};
