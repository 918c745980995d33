// Table-driven attribute creation shared by the simulation nodes: the kinds of attribute a
// node's table names, the table row, and the one routine that creates the plain ones. Each node
// keeps its own table and special kinds (compounds, units, defaults of several values).
// Called from a node's initialize, on the host's main thread.
#pragma once

#include <maya/MObject.h>
#include <maya/MStatus.h>

enum class AttrKind {
    Int,
    Bool,
    Double,
    Double3,
    Time,        // default in the host's time unit
    TimeSeconds, // default in seconds
    Mesh,
    Matrix,
    String,
    VectorArray,
    IntArray,
    DoubleArray,
    NumericCompound, // three numeric children made beforehand
    Compound,
};

// Flags a node's table gives an attribute; a flag not given keeps the host's default. The
// limits are numeric and set by the node itself (applyAttributeFlags ignores them).
namespace nodeAttr {
enum Flag : unsigned {
    kStorable = 1u << 0,
    kNotStorable = 1u << 1,
    kArray = 1u << 2,
    kKeyable = 1u << 3,
    kNotKeyable = 1u << 4,
    kNotReadable = 1u << 5,
    kIndexFree = 1u << 6, // index does not matter
    kReset = 1u << 7,     // disconnecting resets the value
    kDelete = 1u << 8,    // disconnecting deletes the array element
    kMin = 1u << 9,
    kMax = 1u << 10,
};
} // namespace nodeAttr

// One row of a node's attribute table, in the order the node creates its attributes.
struct AttrSpec {
    MObject* attr;
    const char* longName;
    const char* shortName;
    AttrKind kind;
    double defaultValue;            // in the attribute's unit, given beside the row
    unsigned flags;                 // nodeAttr flags
    const char* createError;        // perror text of a failed creation
    const char* addError = nullptr; // perror text of a failed addAttribute; nullptr where the node keeps its own
    double minValue = 0.0;          // set with nodeAttr::kMin, in the attribute's unit
    double maxValue = 0.0;          // set with nodeAttr::kMax, in the attribute's unit
};

// Sets the attribute properties named by the nodeAttr flags (all but the limits).
void applyAttributeFlags(const MObject& attr, unsigned flags);

// Creates a numeric attribute (Int, Bool, Double, with its default), a typed-data attribute
// (Mesh, String, VectorArray, IntArray, DoubleArray; no default) or a double matrix. Any other
// kind sets s to kFailure and returns a null object: the node creates those itself.
MObject createPlainAttribute(AttrKind kind, const char* longName, const char* shortName, double defaultValue,
                             MStatus& s);
