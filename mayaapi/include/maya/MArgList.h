// Arguments of a command as the script host tokenised them. flagIndex finds a token equal to
// "-short" or "-long" (the names may be given with or without the dash); the flag's value is
// the next index.
// Ownership: a plain value. Threads: main thread only.
#pragma once

#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>

#include <vector>

class OPENMAYA_EXPORT MArgList {
public:
    MArgList() = default;
    unsigned int length(MStatus* status = nullptr) const {
        if (status) *status = MStatus::kSuccess;
        return static_cast<unsigned int>(fArgs.size());
    }
    MString asString(unsigned int index, MStatus* status = nullptr) const;
    double asDouble(unsigned int index, MStatus* status = nullptr) const;
    int asInt(unsigned int index, MStatus* status = nullptr) const;
    bool asBool(unsigned int index, MStatus* status = nullptr) const;
    MStatus get(unsigned int index, double& v) const {
        MStatus s;
        v = asDouble(index, &s);
        return s;
    }
    MStatus get(unsigned int index, int& v) const {
        MStatus s;
        v = asInt(index, &s);
        return s;
    }
    MStatus get(unsigned int index, bool& v) const {
        MStatus s;
        v = asBool(index, &s);
        return s;
    }
    MStatus get(unsigned int index, MString& v) const {
        MStatus s;
        v = asString(index, &s);
        return s;
    }
    unsigned int flagIndex(const char* shortFlag, const char* longFlag = nullptr) const;
    MArgList& addArg(const MString& arg) {
        fArgs.push_back(arg);
        return *this;
    }

    static const unsigned int kInvalidArgIndex;

private:
    std::vector<MString> fArgs;
};
