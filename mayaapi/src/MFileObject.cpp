// Textual file-name handling and the current scene file.
#include "apiInternal.h"

#include <maya/MFileIO.h>
#include <maya/MFileObject.h>

#include <sys/stat.h>

MStatus MFileObject::setRawFullName(const MString& fullName) {
    const std::string& t = fullName.str();
    const size_t cut = t.find_last_of("/\\");
    if (cut == std::string::npos) { fPath = MString(); fName = fullName; }
    else { fPath = MString(t.substr(0, cut + 1)); fName = MString(t.substr(cut + 1)); }
    return MStatus::kSuccess;
}

MStatus MFileObject::setRawPath(const MString& path) {
    std::string p = path.str();
    if (!p.empty() && p.back() != '/' && p.back() != '\\') p += '/';
    fPath = MString(p);
    return MStatus::kSuccess;
}

MStatus MFileObject::setRawName(const MString& name) { fName = name; return MStatus::kSuccess; }

bool MFileObject::exists() const {
    struct stat st {};
    return ::stat(rawFullName().asChar(), &st) == 0;
}

MString MFileIO::currentFile() {
    mayaapi::Scene& s = mayaapi::scene();
    if (!s.currentFile.empty()) return MString(s.currentFile);
    return MString(s.workspace + "/scenes/untitled");
}

MTime::Unit MTime::uiUnit() { return mayaapi::scene().uiUnit; }

MStatus MTime::setUIUnit(Unit unit) {
    if (unit <= kInvalid || unit >= kLast) return MStatus::kInvalidParameter;
    mayaapi::scene().uiUnit = unit;
    return MStatus::kSuccess;
}
