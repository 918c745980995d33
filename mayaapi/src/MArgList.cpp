// Command arguments as tokenised by the script host.
#include <maya/MArgList.h>

#include <cstring>

// Reads command arguments by position, converting the stored text on each call, and finds flags by
// name. This value is what flagIndex() returns for a flag that is absent. The getters return an
// empty text, 0 or false on failure, so only the optional status separates that from a real value.
const unsigned int MArgList::kInvalidArgIndex = 0xffffffffu;

MString MArgList::asString(unsigned int i, MStatus* status) const {
    if (i >= fArgs.size()) {
        if (status) *status = MStatus::kFailure;
        return MString();
    }
    if (status) *status = MStatus::kSuccess;
    return fArgs[i];
}

double MArgList::asDouble(unsigned int i, MStatus* status) const {
    if (i >= fArgs.size() || !fArgs[i].isDouble()) {
        if (status) *status = MStatus::kFailure;
        return 0.0;
    }
    if (status) *status = MStatus::kSuccess;
    return fArgs[i].asDouble();
}

int MArgList::asInt(unsigned int i, MStatus* status) const {
    if (i >= fArgs.size() || !fArgs[i].isDouble()) {
        if (status) *status = MStatus::kFailure;
        return 0;
    }
    if (status) *status = MStatus::kSuccess;
    // Drops the fraction toward zero: "2.7" gives 2 and "-2.7" gives -2.
    return static_cast<int>(fArgs[i].asDouble());
}

bool MArgList::asBool(unsigned int i, MStatus* status) const {
    if (i >= fArgs.size()) {
        if (status) *status = MStatus::kFailure;
        return false;
    }
    const std::string& t = fArgs[i].str();
    if (t == "true" || t == "on" || t == "yes" || t == "1") {
        if (status) *status = MStatus::kSuccess;
        return true;
    }
    if (t == "false" || t == "off" || t == "no" || t == "0") {
        if (status) *status = MStatus::kSuccess;
        return false;
    }
    if (status) *status = MStatus::kFailure;
    return false;
}

unsigned int MArgList::flagIndex(const char* shortFlag, const char* longFlag) const {
    // Adds a missing dash so "size" and "-size" find the same token. A null or empty name becomes
    // an empty text, which the loop skips so that it cannot match an empty argument.
    auto norm = [](const char* f) -> std::string {
        if (!f || !*f) return std::string();
        return f[0] == '-' ? std::string(f) : std::string("-") + f;
    };
    const std::string s = norm(shortFlag), l = norm(longFlag);
    for (size_t i = 0; i < fArgs.size(); ++i) {
        const std::string& t = fArgs[i].str();
        // The first match wins, and the result is the flag's own position; its value, if it has
        // one, is at the next index.
        if ((!s.empty() && t == s) || (!l.empty() && t == l)) return static_cast<unsigned int>(i);
    }
    return kInvalidArgIndex;
}
