// Table-driven attribute creation shared by the simulation nodes: the kinds of attribute a
// node's table names, and the one routine that creates the plain ones. Each node keeps its own
// table, flags and special kinds (compounds, units, defaults of several values).
// Called from a node's initialize, on the host's main thread.
#pragma once

#include <maya/MObject.h>
#include <maya/MStatus.h>

enum class AttrKind {
    Int, Bool, Double, Double3,
    Time,              // default in the host's time unit
    TimeSeconds,       // default in seconds
    Mesh, Matrix, String, VectorArray, IntArray, DoubleArray,
    NumericCompound,   // three numeric children made beforehand
    Compound,
};

// Creates a numeric attribute (Int, Bool, Double, with its default), a typed-data attribute
// (Mesh, String, VectorArray, IntArray, DoubleArray; no default) or a double matrix. Any other
// kind sets s to kFailure and returns a null object: the node creates those itself.
MObject createPlainAttribute(AttrKind kind, const char* longName, const char* shortName, double defaultValue,
                             MStatus& s);
