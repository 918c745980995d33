// File-name handling (expansion and resolution against the workspace root) and the current
// scene file.
#include "apiInternal.h"

#include <maya/MFileIO.h>
#include <maya/MFileObject.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <string>

// Cuts at the last slash of either kind and leaves that slash on the path, so joining fPath and
// fName gives back the input: "/a/b.ma" is held as "/a/" and "b.ma". Nothing is expanded or
// checked here; variables and the workspace root are applied on each read.
MStatus MFileObject::setRawFullName(const MString& fullName) {
    const std::string& t = fullName.str();
    const size_t cut = t.find_last_of("/\\");
    // A bare name also clears fPath, so a path set earlier does not get joined to the new name.
    if (cut == std::string::npos) {
        fPath = MString();
        fName = fullName;
    } else {
        fPath = MString(t.substr(0, cut + 1));
        fName = MString(t.substr(cut + 1));
    }
    return MStatus::kSuccess;
}

// Adds the trailing slash because expandedFullName joins path and name with nothing between them.
// An empty path stays empty, since a lone "/" would make a relative name absolute.
MStatus MFileObject::setRawPath(const MString& path) {
    std::string p = path.str();
    if (!p.empty() && p.back() != '/' && p.back() != '\\') p += '/';
    fPath = MString(p);
    return MStatus::kSuccess;
}

MStatus MFileObject::setRawName(const MString& name) {
    fName = name;
    return MStatus::kSuccess;
}

namespace {

// The cast matters: isalnum is undefined for negative values, which a plain char can hold for
// non-ASCII bytes.
bool isNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// $NAME and ${NAME} become the variable's value. chosen: an unset variable (or a lone "$")
// stays as written, so that a message quoting the path shows what was missing.
std::string expandVariables(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '$') {
            out += text[i++];
            continue;
        }
        size_t start = i + 1, end = start;
        bool braced = false;
        if (start < text.size() && text[start] == '{') {
            braced = true;
            // Without a closing brace the rest of the text is copied as written and the scan ends.
            end = text.find('}', start + 1);
            if (end == std::string::npos) {
                out += text.substr(i);
                break;
            }
            ++start;
        } else {
            while (end < text.size() && isNameCharacter(text[end])) ++end;
        }
        // The name leaves out the braces while next steps past them: in "${A}/x" start is 2 and
        // end is 3, so the name is "A" and copying goes on at index 4.
        const std::string name = text.substr(start, end - start);
        const size_t next = braced ? end + 1 : end;
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value)
            out += value;
        else
            out += text.substr(i, next - i);
        // The scan moves on in the input, not the output, so a "$" inside a variable's value is
        // not expanded again.
        i = next;
    }
    return out;
}

bool isAbsolute(const std::string& path) {
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() > 1 && path[1] == ':');
}

// A relative name is taken from the workspace root; leading "./" steps are dropped first.
std::string resolve(const std::string& expanded) {
    if (isAbsolute(expanded)) return expanded;
    const std::string& root = mayaapi::scene().workspace;
    if (root.empty()) return expanded;
    std::string relative = expanded;
    while (relative.rfind("./", 0) == 0) relative.erase(0, 2);
    // After the loop "./." has become ".", which means the root itself.
    if (relative == ".") relative.clear();
    return root + (root.back() == '/' ? "" : "/") + relative;
}

size_t nameStart(const std::string& full) {
    const size_t cut = full.find_last_of("/\\");
    return cut == std::string::npos ? 0 : cut + 1;
}

} // namespace

MString MFileObject::expandedFullName() const {
    return MString(expandVariables(fPath.str()) + expandVariables(fName.str()));
}
MString MFileObject::expandedPath() const { return MString(expandVariables(fPath.str())); }

MString MFileObject::resolvedFullName() const { return MString(resolve(expandedFullName().str())); }

// Splits the resolved full name instead of resolving fPath alone, so path and name still join up
// when a variable in the name expands to text with slashes.
MString MFileObject::resolvedPath() const {
    const std::string full = resolvedFullName().str();
    return MString(full.substr(0, nameStart(full)));
}

MString MFileObject::resolvedName() const {
    const std::string full = resolvedFullName().str();
    return MString(full.substr(nameStart(full)));
}

// Any entry that stat can reach counts, a directory included.
bool MFileObject::exists() const {
    struct stat st {};
    return ::stat(resolvedFullName().asChar(), &st) == 0;
}

MString MFileIO::currentFile() {
    mayaapi::Scene& s = mayaapi::scene();
    if (!s.currentFile.empty()) return MString(s.currentFile);
    return MString(s.workspace + "/scenes/untitled");
}

MTime::Unit MTime::uiUnit() { return mayaapi::scene().uiUnit; }

MStatus MTime::setUIUnit(Unit unit) {
    // The enum's two end markers are refused, and the current unit then stays as it was.
    if (unit <= kInvalid || unit >= kLast) return MStatus::kInvalidParameter;
    mayaapi::scene().uiUnit = unit;
    return MStatus::kSuccess;
}
