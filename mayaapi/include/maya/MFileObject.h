// A file name split into path and name. This host resolves purely as text: path = everything up
// to and including the last "/" or "\\", name = the rest; no variable expansion, no search of
// relative paths, exists() is the only call touching the file system.
// Ownership: a plain value. Threads: any thread may use its own instances.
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
    MString expandedFullName() const { return rawFullName(); }
    MString expandedPath() const { return fPath; }
    MString resolvedFullName() const { return rawFullName(); }
    MString resolvedPath() const { return fPath; }
    MString resolvedName() const { return fName; }
    MString fullName() const { return rawFullName(); }
    MString path() const { return fPath; }
    MString name() const { return fName; }
    bool exists() const;

private:
    MString fPath;
    MString fName;
};
