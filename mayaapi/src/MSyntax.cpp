// Command syntax descriptions.
#include <maya/MSyntax.h>

namespace {
// Strips one leading dash at most, so "-r" and "r" register the same flag name; null becomes an
// empty name.
std::string withoutDash(const char* name) {
    if (!name) return std::string();
    return name[0] == '-' ? std::string(name + 1) : std::string(name);
}
} // namespace

MStatus MSyntax::addFlag(const char* shortName, const char* longName, MArgType a1, MArgType a2, MArgType a3) {
    Flag f{withoutDash(shortName), withoutDash(longName), {}};
    // One of the two names may be missing, but not both.
    if (f.shortName.empty() && f.longName.empty()) return MStatus::kInvalidParameter;
    for (MArgType t : {a1, a2, a3}) {
        // The first kNoArg ends the list, so types given after it are ignored. The flag is stored
        // only after all its types pass, so a refused call leaves the syntax unchanged.
        if (t == kNoArg) break;
        if (t <= kNoArg || t >= kLastArgType) return MStatus::kInvalidParameter;
        f.values.push_back(t);
    }
    fFlags.push_back(std::move(f));
    return MStatus::kSuccess;
}

MStatus MSyntax::addArg(MArgType type) {
    if (type <= kNoArg || type >= kLastArgType) return MStatus::kInvalidParameter;
    fArgs.push_back(type);
    return MStatus::kSuccess;
}

MStatus MSyntax::setObjectType(MObjectFormat format, unsigned int minimumObjects, unsigned int maximumObjects) {
    // Checked before any assignment, so a failed call keeps the earlier object settings. Equal
    // minimum and maximum are accepted.
    if (format <= kInvalidObjectFormat || format >= kLastObjectFormat || maximumObjects < minimumObjects)
        return MStatus::kInvalidParameter;
    fObjects = format;
    fMinObjects = minimumObjects;
    fMaxObjects = maximumObjects;
    return MStatus::kSuccess;
}
