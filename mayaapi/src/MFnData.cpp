// Data function sets: strings, arrays, matrices, geometry groups, components.
#include "apiInternal.h"

#include <maya/MFnComponent.h>
#include <maya/MFnDoubleArrayData.h>
#include <maya/MFnGeometryData.h>
#include <maya/MFnIntArrayData.h>
#include <maya/MFnMatrixData.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnSingleIndexedComponent.h>
#include <maya/MFnStringData.h>
#include <maya/MFnVectorArrayData.h>

using namespace mayaapi;

namespace {
// Gives null when the object holds another kind of data, and also for a null pointer. The methods
// below turn that null into kInvalidParameter or a neutral return value, so they need no separate
// type check.
template <typename T>
T* dataAs(const MObject& o) {
    return dynamic_cast<T*>(o.impl());
}
// The status pointer is optional throughout, and this is where its null check is kept.
void setStatus(MStatus* st, bool ok) {
    if (st) *st = ok ? MStatus::kSuccess : MStatus::kInvalidParameter;
}
} // namespace

MFnStringData::MFnStringData(const MObject& o, MStatus* st) {
    MStatus s = setObject(o);
    if (st) *st = s;
}
MObject MFnStringData::create(const MString& s, MStatus* st) {
    auto d = std::make_shared<StringData>();
    d->text = s.str();
    // The handle takes shared ownership of the data, so it stays alive after the local pointer is
    // gone.
    fObject = MObject(d);
    setStatus(st, true);
    return fObject;
}
MString MFnStringData::string(MStatus* st) const {
    auto* d = dataAs<StringData>(fObject);
    setStatus(st, d != nullptr);
    return d ? MString(d->text) : MString();
}
MStatus MFnStringData::set(const MString& s) {
    auto* d = dataAs<StringData>(fObject);
    if (!d) return MStatus::kInvalidParameter;
    // Changes the text in place, so other handles to the same data see it too. Call create to get
    // separate data.
    d->text = s.str();
    return MStatus::kSuccess;
}

// One body serves the three array types. Impl must have a values member that can be assigned to
// and from Arr's items(). create and set copy the caller's array in and array() copies it out, so
// changing a returned array has no effect until it is passed to set. On a type mismatch array() is
// empty and length() is 0, with the error in the status.
#define ARRAY_DATA_FN(Fn, Arr, Impl)                                \
    Fn::Fn(const MObject& o, MStatus* st) {                         \
        MStatus s = setObject(o);                                   \
        if (st) *st = s;                                            \
    }                                                               \
    MObject Fn::create(const Arr& values, MStatus* st) {            \
        auto d = std::make_shared<Impl>();                          \
        d->values = values.items();                                 \
        fObject = MObject(d);                                       \
        setStatus(st, true);                                        \
        return fObject;                                             \
    }                                                               \
    Arr Fn::array(MStatus* st) const {                              \
        auto* d = dataAs<Impl>(fObject);                            \
        setStatus(st, d != nullptr);                                \
        Arr r;                                                      \
        if (d) r.items() = d->values;                               \
        return r;                                                   \
    }                                                               \
    unsigned int Fn::length(MStatus* st) const {                    \
        auto* d = dataAs<Impl>(fObject);                            \
        setStatus(st, d != nullptr);                                \
        return d ? static_cast<unsigned int>(d->values.size()) : 0; \
    }                                                               \
    MStatus Fn::set(const Arr& values) {                            \
        auto* d = dataAs<Impl>(fObject);                            \
        if (!d) return MStatus::kInvalidParameter;                  \
        d->values = values.items();                                 \
        return MStatus::kSuccess;                                   \
    }

ARRAY_DATA_FN(MFnIntArrayData, MIntArray, IntArrayData)
ARRAY_DATA_FN(MFnDoubleArrayData, MDoubleArray, DoubleArrayData)
ARRAY_DATA_FN(MFnVectorArrayData, MVectorArray, VectorArrayData)

MFnMatrixData::MFnMatrixData(const MObject& o, MStatus* st) {
    MStatus s = setObject(o);
    if (st) *st = s;
}
MObject MFnMatrixData::create(const MMatrix& m, MStatus* st) {
    auto d = std::make_shared<MatrixData>();
    d->matrix = m;
    fObject = MObject(d);
    setStatus(st, true);
    return fObject;
}
// Returns a reference into the data object, so a later set() shows through it and it must not be
// used after the data is destroyed; copy the matrix to keep it. On a mismatch the reference is to
// the shared identity matrix.
const MMatrix& MFnMatrixData::matrix(MStatus* st) const {
    auto* d = dataAs<MatrixData>(fObject);
    setStatus(st, d != nullptr);
    return d ? d->matrix : MMatrix::identity;
}
MStatus MFnMatrixData::set(const MMatrix& m) {
    auto* d = dataAs<MatrixData>(fObject);
    if (!d) return MStatus::kInvalidParameter;
    d->matrix = m;
    return MStatus::kSuccess;
}

// ---- geometry data ----

MFnGeometryData::MFnGeometryData(const MObject& o, MStatus* st) {
    MStatus s = setObject(o);
    if (st) *st = s;
}

namespace {
MeshData* meshOf(const MObject& o) { return dataAs<MeshData>(o); }
// Returns the address of the slot instead of the component, so that setObjectGroupComponent can
// put another component in it. Do not hold on to it while groups are added or removed, since that
// can move the slots.
std::shared_ptr<ComponentObj>* findGroup(MeshData* m, unsigned int id) {
    for (auto& g : m->groups)
        if (g.first == static_cast<int>(id)) return &g.second;
    return nullptr;
}
} // namespace

unsigned int MFnGeometryData::objectGroupCount(MStatus* st) const {
    MeshData* m = meshOf(fObject);
    setStatus(st, m != nullptr);
    return m ? static_cast<unsigned int>(m->groups.size()) : 0;
}
// Takes a position and returns an id, whereas the other group methods take the id. With groups 7
// and 9, objectGroup(1) returns 9. A failed call returns 0, which may also be a real id, so check
// the status.
unsigned int MFnGeometryData::objectGroup(unsigned int i, MStatus* st) const {
    MeshData* m = meshOf(fObject);
    const bool ok = m && i < m->groups.size();
    setStatus(st, ok);
    return ok ? static_cast<unsigned int>(m->groups[i].first) : 0;
}
MFn::Type MFnGeometryData::objectGroupType(unsigned int id, MStatus* st) const {
    MeshData* m = meshOf(fObject);
    auto* g = m ? findGroup(m, id) : nullptr;
    setStatus(st, g != nullptr);
    // The status reports only whether the group exists; a group with an empty slot gives kInvalid
    // together with success.
    return g && *g ? (*g)->componentType : MFn::kInvalid;
}
MObject MFnGeometryData::objectGroupComponent(unsigned int id, MStatus* st) const {
    MeshData* m = meshOf(fObject);
    auto* g = m ? findGroup(m, id) : nullptr;
    setStatus(st, g != nullptr);
    // The handle shares the group's own component, so elements added through it end up in the
    // group.
    return g ? MObject(*g) : MObject();
}
MStatus MFnGeometryData::addObjectGroup(unsigned int id) {
    MeshData* m = meshOf(fObject);
    if (!m) return MStatus::kInvalidParameter;
    // Ids are unique within the mesh data, and a repeated one leaves the existing group as it is.
    if (findGroup(m, id)) return MStatus::kFailure;
    // A new group starts as an empty polygon component, and its type can still change when the
    // first elements arrive.
    m->groups.emplace_back(static_cast<int>(id), std::make_shared<ComponentObj>(MFn::kMeshPolygonComponent));
    return MStatus::kSuccess;
}
MStatus MFnGeometryData::removeObjectGroup(unsigned int id) {
    MeshData* m = meshOf(fObject);
    if (!m) return MStatus::kInvalidParameter;
    for (auto it = m->groups.begin(); it != m->groups.end(); ++it)
        if (it->first == static_cast<int>(id)) {
            // The erase invalidates the iterator, so the loop must end here. Later groups move
            // down one position, which matters to a caller stepping through objectGroup by index.
            m->groups.erase(it);
            return MStatus::kSuccess;
        }
    return MStatus::kFailure;
}
bool MFnGeometryData::hasObjectGroup(unsigned int id, MStatus* st) const {
    MeshData* m = meshOf(fObject);
    setStatus(st, m != nullptr);
    return m && findGroup(m, id);
}
// Merges elements into a group that must already exist: adding {2, 3} to {1, 2} leaves {1, 2, 3}.
// The component passed in is not changed.
MStatus MFnGeometryData::addObjectGroupComponent(unsigned int id, const MObject& comp) {
    MeshData* m = meshOf(fObject);
    auto* c = dataAs<ComponentObj>(comp);
    if (!m || !c) return MStatus::kInvalidParameter;
    auto* g = findGroup(m, id);
    if (!g) return MStatus::kFailure;
    // Only a group without elements takes over the incoming type, so a fresh group becomes a
    // vertex group when vertices are the first thing added. This has to run before the elements
    // are copied, while the group is still empty.
    if ((*g)->elements.empty()) (*g)->componentType = c->componentType;
    // Groups are sets: an element already in the group is not added twice.
    for (int e : c->elements)
        if (std::find((*g)->elements.begin(), (*g)->elements.end(), e) == (*g)->elements.end())
            (*g)->elements.push_back(e);
    return MStatus::kSuccess;
}
MStatus MFnGeometryData::setObjectGroupComponent(unsigned int id, const MObject& comp) {
    MeshData* m = meshOf(fObject);
    auto* c = dataAs<ComponentObj>(comp);
    if (!m || !c) return MStatus::kInvalidParameter;
    // The old component is replaced by a copy, not edited. Later changes to comp therefore do not
    // reach the group, and handles obtained earlier from objectGroupComponent keep the former
    // component.
    auto* g = findGroup(m, id);
    if (!g) return MStatus::kFailure;
    *g = std::make_shared<ComponentObj>(*c);
    return MStatus::kSuccess;
}
MStatus MFnGeometryData::setMatrix(const MMatrix& mat) {
    MeshData* m = meshOf(fObject);
    if (!m) return MStatus::kInvalidParameter;
    m->world = mat;
    // Records that a matrix was given, so getMatrix knows when to fall back to a default one.
    m->hasWorld = true;
    return MStatus::kSuccess;
}
MStatus MFnGeometryData::getMatrix(MMatrix& mat) const {
    MeshData* m = meshOf(fObject);
    if (!m) return MStatus::kInvalidParameter;
    // Returns success in both cases, so a caller cannot tell from the status whether a matrix was
    // ever set.
    mat = m->hasWorld ? m->world : MMatrix();
    return MStatus::kSuccess;
}

MObject MFnMeshData::create(MStatus* st) {
    fObject = MObject(std::make_shared<MeshData>());
    setStatus(st, true);
    return fObject;
}

// ---- components ----

MFnComponent::MFnComponent(const MObject& o, MStatus* st) {
    MStatus s = setObject(o);
    if (st) *st = s;
}
int MFnComponent::elementCount(MStatus* st) const {
    auto* c = dataAs<ComponentObj>(fObject);
    setStatus(st, c != nullptr);
    // Zero means either an empty component or an object that is not a component; the status tells
    // which.
    return c ? static_cast<int>(c->elements.size()) : 0;
}
MFn::Type MFnComponent::componentType(MStatus* st) const {
    auto* c = dataAs<ComponentObj>(fObject);
    setStatus(st, c != nullptr);
    return c ? c->componentType : MFn::kInvalid;
}
MObject MFnSingleIndexedComponent::create(MFn::Type t, MStatus* st) {
    // Only vertices, edges and polygons are accepted. For other types fObject is cleared as well,
    // so a following addElement fails instead of adding to the previous component.
    const bool ok = t == MFn::kMeshVertComponent || t == MFn::kMeshEdgeComponent || t == MFn::kMeshPolygonComponent;
    setStatus(st, ok);
    fObject = ok ? MObject(std::make_shared<ComponentObj>(t)) : MObject();
    return fObject;
}
MStatus MFnSingleIndexedComponent::addElement(int e) {
    auto* c = dataAs<ComponentObj>(fObject);
    // Negative indices are refused, but duplicates are kept: the component is a plain list, and
    // repeats are dropped only when it is merged into an object group.
    if (!c || e < 0) return MStatus::kInvalidParameter;
    c->elements.push_back(e);
    return MStatus::kSuccess;
}
MStatus MFnSingleIndexedComponent::addElements(const MIntArray& es) {
    for (unsigned int i = 0; i < es.length(); ++i) {
        MStatus s = addElement(es[i]);
        // Stops at the first bad index without undoing the earlier ones: {4, -1, 6} adds 4 and
        // returns the error.
        if (!s) return s;
    }
    return MStatus::kSuccess;
}
int MFnSingleIndexedComponent::element(int i, MStatus* st) const {
    auto* c = dataAs<ComponentObj>(fObject);
    // The size is cast to int so that the comparison stays signed, and i is checked for being
    // negative before it is used as an index.
    const bool ok = c && i >= 0 && i < static_cast<int>(c->elements.size());
    setStatus(st, ok);
    return ok ? c->elements[static_cast<size_t>(i)] : -1;
}
MStatus MFnSingleIndexedComponent::getElements(MIntArray& es) const {
    auto* c = dataAs<ComponentObj>(fObject);
    if (!c) return MStatus::kInvalidParameter;
    // Replaces whatever es held with a copy of the elements; on failure es is left alone.
    es.items() = c->elements;
    return MStatus::kSuccess;
}
