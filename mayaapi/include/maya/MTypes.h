// Common declarations of the host application API: spaces, creator signatures and forward
// declarations shared by every other API header.
//
// Ownership: nothing here owns anything.
// Threads: the API may be called from the host's main thread only.
#pragma once

#include <cstddef>

#define OPENMAYA_EXPORT __attribute__((visibility("default")))

class MStatus;
class MString;
class MObject;
class MPlug;
class MDataBlock;
class MDataHandle;
class MTypeId;
class MArgList;

typedef double double3[3];
typedef float float3[3];
typedef int int2[2];
typedef int int3[3];

using MCreatorFunction = void* (*)();
using MInitializeFunction = MStatus (*)();
using MCreateSyntaxFunction = class MSyntax (*)();

class MSpace {
public:
    // kTransform and kPreTransform name the object space of a shape in this host.
    enum Space {
        kInvalid = 0,
        kTransform = 1,
        kPreTransform = 2,
        kPostTransform = 3,
        kWorld = 4,
        kObject = kPreTransform,
        kLast = 5
    };
};
