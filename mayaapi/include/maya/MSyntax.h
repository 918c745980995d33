// Command syntax: the flags a command takes (short and long name, the types of their values)
// and its positional arguments, as MArgDatabase checks them. Plug-in commands registered
// without a syntax object build one in doIt and parse their MArgList with it.
// Ownership: a plain value. Threads: main thread only.
#pragma once

#include <maya/MStatus.h>
#include <maya/MTypes.h>

#include <string>
#include <vector>

class OPENMAYA_EXPORT MSyntax {
public:
    enum MArgType { kInvalidArgType, kNoArg, kBoolean, kLong, kDouble, kString, kUnsigned, kLastArgType };
    enum MObjectFormat { kInvalidObjectFormat, kNone, kStringObjects, kSelectionList, kLastObjectFormat };

    MSyntax() = default;
    // Names with or without the leading dash; up to three values after the flag.
    MStatus addFlag(const char* shortName, const char* longName, MArgType a1 = kNoArg, MArgType a2 = kNoArg,
                    MArgType a3 = kNoArg);
    // A positional argument that must be given, after those added before it.
    MStatus addArg(MArgType type);
    // Further positional arguments as text ("objects"), between min and max of them.
    MStatus setObjectType(MObjectFormat format, unsigned int minimumObjects = 0, unsigned int maximumObjects = 0);

    struct Flag {
        std::string shortName, longName; // without the dash
        std::vector<MArgType> values;
    };
    const std::vector<Flag>& flags() const { return fFlags; }
    const std::vector<MArgType>& args() const { return fArgs; }
    bool takesObjects() const { return fObjects == kStringObjects || fObjects == kSelectionList; }
    unsigned int minObjects() const { return fMinObjects; }
    unsigned int maxObjects() const { return fMaxObjects; }

private:
    std::vector<Flag> fFlags;
    std::vector<MArgType> fArgs;
    MObjectFormat fObjects = kNone;
    unsigned int fMinObjects = 0, fMaxObjects = 0;
};
