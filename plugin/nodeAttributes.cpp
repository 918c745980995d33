/*
 * Turns the kind and flags of an attribute table row into host calls, in two steps the caller
 * makes in order. createPlainAttribute picks the function set for the kind and returns the new
 * attribute object, then applyAttributeFlags attaches to that object and changes its properties.
 * Neither adds the attribute to a node, and they share no state beyond the object passed between
 * them.
 */
#include "nodeAttributes.h"

#include <maya/MFnAttribute.h>
#include <maya/MFnMatrixAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnTypedAttribute.h>

MObject createPlainAttribute(AttrKind kind, const char* longName, const char* shortName, double defaultValue,
                             MStatus& s) {
    switch (kind) {
    case AttrKind::Int:
    case AttrKind::Bool:
    case AttrKind::Double: {
        const MFnNumericData::Type t = kind == AttrKind::Int    ? MFnNumericData::kInt
                                       : kind == AttrKind::Bool ? MFnNumericData::kBoolean
                                                                : MFnNumericData::kDouble;
        MFnNumericAttribute fn;
        return fn.create(longName, shortName, t, defaultValue, &s);
    }
    case AttrKind::Mesh:
    case AttrKind::String:
    case AttrKind::VectorArray:
    case AttrKind::IntArray:
    case AttrKind::DoubleArray: {
        const MFnData::Type t = kind == AttrKind::Mesh          ? MFnData::kMesh
                                : kind == AttrKind::String      ? MFnData::kString
                                : kind == AttrKind::VectorArray ? MFnData::kVectorArray
                                : kind == AttrKind::IntArray    ? MFnData::kIntArray
                                                                : MFnData::kDoubleArray;
        MFnTypedAttribute fn;
        // The null object stands for no default data, so defaultValue has no effect on these
        // kinds.
        return fn.create(longName, shortName, t, MObject::kNullObj, &s);
    }
    case AttrKind::Matrix: {
        MFnMatrixAttribute fn;
        return fn.create(longName, shortName, MFnMatrixAttribute::kDouble, &s);
    }
    default:
        break;
    }
    // No host call has written s on this path, so without this line the caller would test whatever
    // status it passed in.
    s = MStatus::kFailure;
    return MObject();
}

void applyAttributeFlags(const MObject& attr, unsigned flags) {
    using namespace nodeAttr;
    // A clear bit makes no call. Where opposites are both given the later line wins: kStorable
    // with kNotStorable ends not storable, and kReset with kDelete ends as delete.
    MFnAttribute fn(attr);
    if (flags & kStorable) fn.setStorable(true);
    if (flags & kNotStorable) fn.setStorable(false);
    if (flags & kArray) fn.setArray(true);
    if (flags & kKeyable) fn.setKeyable(true);
    if (flags & kNotKeyable) fn.setKeyable(false);
    if (flags & kNotReadable) fn.setReadable(false);
    if (flags & kIndexFree) fn.setIndexMatters(false);
    if (flags & kReset) fn.setDisconnectBehavior(MFnAttribute::kReset);
    if (flags & kDelete) fn.setDisconnectBehavior(MFnAttribute::kDelete);
}
