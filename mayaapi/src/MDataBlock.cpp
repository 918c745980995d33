// A node's data block, its handles, array handles and builders.
#include "apiInternal.h"

#include <maya/MArrayDataBuilder.h>
#include <maya/MDataBlock.h>

using namespace mayaapi;

namespace {
// Lets a node's compute read and write attribute values through handles that point straight into
// the scene's PlugValue storage. Input calls pull the plug and mark it read, while output calls
// fetch storage without evaluating. Array handles walk the elements in index order, and builders
// change the same element map in place. Fault points are asked first, by attribute long name, so
// tests can make a request fail. An empty handle reads as a default value and ignores plain sets.
bool faulted(const char* point, const MObject& attr) {
    AttrDef* a = attrOf(attr);
    return scene().fault(point, a ? a->longName : std::string());
}

// Reading an input marks it read: isClean answers true until it changes again.
void markRead(PlugValue* pv) {
    if (pv) markTree(*pv, false, false);
}
} // namespace

MDataHandle MDataBlock::inputValue(const MPlug& plug, MStatus* st) {
    if (plug.isNull() || faulted("MDataBlock::inputValue", plug.attribute())) {
        ok(st, false);
        // Written after ok(), so kFailure is the status the caller sees.
        if (st) *st = MStatus::kFailure;
        return MDataHandle();
    }
    // Pulling comes before markRead(), so the marks are cleared on the value that evaluation left
    // behind.
    PlugValue* pv = pull(plug);
    markRead(pv);
    ok(st, pv != nullptr);
    return pv ? MDataHandle(pv, attrOf(plug.attribute()), fNode) : MDataHandle();
}
MDataHandle MDataBlock::inputValue(const MObject& attr, MStatus* st) {
    AttrDef* a = attrOf(attr);
    if (!a) {
        ok(st, false);
        return MDataHandle();
    }
    return inputValue(plugFor(fNode, a), st);
}
MDataHandle MDataBlock::outputValue(const MPlug& plug, MStatus* st) {
    if (plug.isNull() || faulted("MDataBlock::outputValue", plug.attribute())) {
        if (st) *st = MStatus::kFailure;
        return MDataHandle();
    }
    PlugValue* pv = storage(fNode, plug, true);
    ok(st, pv != nullptr);
    return pv ? MDataHandle(pv, attrOf(plug.attribute()), fNode) : MDataHandle();
}
MDataHandle MDataBlock::outputValue(const MObject& attr, MStatus* st) {
    AttrDef* a = attrOf(attr);
    if (!a) {
        ok(st, false);
        return MDataHandle();
    }
    return outputValue(plugFor(fNode, a), st);
}
MArrayDataHandle MDataBlock::inputArrayValue(const MObject& attr, MStatus* st) {
    AttrDef* a = attrOf(attr);
    // Arrays share the fault point name of single values, so one failAt on
    // "MDataBlock::inputValue" covers both.
    if (!a || !a->array || faulted("MDataBlock::inputValue", attr)) {
        if (st) *st = MStatus::kFailure;
        return MArrayDataHandle();
    }
    PlugValue* pv = pull(plugFor(fNode, a));
    markRead(pv);
    ok(st, pv != nullptr);
    // The handle is built even around a null value; its methods test fArray and report failure
    // themselves.
    return MArrayDataHandle(pv, a, fNode, true);
}
MArrayDataHandle MDataBlock::outputArrayValue(const MObject& attr, MStatus* st) {
    AttrDef* a = attrOf(attr);
    if (!a || !a->array || faulted("MDataBlock::outputValue", attr)) {
        if (st) *st = MStatus::kFailure;
        return MArrayDataHandle();
    }
    PlugValue* pv = storage(fNode, plugFor(fNode, a), true);
    ok(st, pv != nullptr);
    return MArrayDataHandle(pv, a, fNode, false);
}
MStatus MDataBlock::setClean(const MPlug& plug) {
    // Looks only at storage and evaluates nothing; a plug without storage gives kInvalidParameter.
    PlugValue* pv = storage(fNode, plug, false);
    if (!pv) return MStatus::kInvalidParameter;
    markTree(*pv, false, false);
    return MStatus::kSuccess;
}
MStatus MDataBlock::setClean(const MObject& attr) {
    AttrDef* a = attrOf(attr);
    if (!a) return MStatus::kInvalidParameter;
    return setClean(plugFor(fNode, a));
}
bool MDataBlock::isClean(const MPlug& plug, MStatus* st) {
    PlugValue* pv = storage(fNode, plug, false);
    ok(st, !plug.isNull());
    // A plug without storage counts as clean. The status reports only whether the plug was null.
    return !pv || treeClean(*pv);
}
bool MDataBlock::isClean(const MObject& attr, MStatus* st) {
    AttrDef* a = attrOf(attr);
    if (!a) {
        ok(st, false);
        return false;
    }
    return isClean(plugFor(fNode, a), st);
}

// ---- MDataHandle ----

MObject MDataHandle::attribute() const { return handleOf(fAttr); }
// Booleans, integers, doubles and times share the one number v.n, so a value set as one type can
// be read as another; asInt() drops the fraction.
bool MDataHandle::asBool() const { return fValue && fValue->v.n != 0.0; }
int MDataHandle::asInt() const { return fValue ? static_cast<int>(fValue->v.n) : 0; }
double MDataHandle::asDouble() const { return fValue ? fValue->v.n : 0.0; }
double3& MDataHandle::asDouble3() const {
    // Gives the returned reference something to refer to when the handle is empty.
    static double3 none = {0, 0, 0};
    if (!fValue) return none;
    // Gathers the child values into n3, with 0 for a missing child. The result is a copy: writing
    // to it does not change the children, and the next call on the same value refills it.
    for (size_t i = 0; i < 3; ++i) fValue->n3[i] = i < fValue->children.size() ? fValue->children[i]->v.n : 0.0;
    return fValue->n3;
}
MVector MDataHandle::asVector() const {
    const double3& d = asDouble3();
    return MVector(d[0], d[1], d[2]);
}
const MMatrix& MDataHandle::asMatrix() const {
    if (!fValue) return MMatrix::identity;
    // A matrix held as a data object takes precedence over the one stored directly in the value.
    if (auto* md = dynamic_cast<MatrixData*>(fValue->v.data.get())) return md->matrix;
    return fValue->v.m;
}
// Times are kept in seconds and returned in that unit; callers wanting frames convert with as().
MTime MDataHandle::asTime() const { return MTime(fValue ? fValue->v.n : 0.0, MTime::kSeconds); }
MString MDataHandle::asString() const {
    auto* sd = fValue ? dynamic_cast<StringData*>(fValue->v.data.get()) : nullptr;
    return sd ? MString(sd->text) : MString();
}
MObject MDataHandle::asMesh() const {
    // Data of another kind gives a null object. A mesh is shared with the plug, not copied.
    if (!fValue || !dynamic_cast<MeshData*>(fValue->v.data.get())) return MObject();
    return MObject(fValue->v.data);
}
MObject MDataHandle::data() const { return fValue && fValue->v.data ? MObject(fValue->v.data) : MObject(); }

void MDataHandle::set(bool v) {
    if (fValue) fValue->v.n = v ? 1.0 : 0.0;
}
void MDataHandle::set(int v) {
    if (fValue) fValue->v.n = v;
}
void MDataHandle::set(double v) {
    if (fValue) fValue->v.n = v;
}
void MDataHandle::set(double x, double y, double z) {
    if (!fValue) return;
    const double v[3] = {x, y, z};
    // Writes to the children, where asDouble3() reads them; components without a child are
    // dropped.
    for (size_t i = 0; i < 3 && i < fValue->children.size(); ++i) fValue->children[i]->v.n = v[i];
}
void MDataHandle::set(const MMatrix& m) {
    if (fValue) fValue->v.m = m;
}
void MDataHandle::set(const MTime& t) {
    // Converts to the stored unit: 48 kFilm is saved as 2.0.
    if (fValue) fValue->v.n = t.as(MTime::kSeconds);
}
void MDataHandle::set(const MString& s) {
    if (!fValue) return;
    // Makes a new data object instead of editing the old one, so objects handed out earlier by
    // data() keep their text.
    auto d = std::make_shared<StringData>();
    d->text = s.str();
    fValue->v.data = d;
}
// A null object clears the data and succeeds. Other objects must derive from DataObj, and a matrix
// attribute takes matrix data only.
MStatus MDataHandle::set(const MObject& data) {
    if (!fValue) return MStatus::kInvalidParameter;
    if (data.isNull()) {
        fValue->v.data.reset();
        return MStatus::kSuccess;
    }
    auto d = std::dynamic_pointer_cast<DataObj>(data.shared());
    if (!d) return MStatus::kInvalidParameter;
    if (fAttr && fAttr->kind == AttrKind::Matrix) {
        if (auto* md = dynamic_cast<MatrixData*>(d.get())) {
            // A matrix is copied into the value, whereas other data below is stored as a shared
            // object that the caller may still hold.
            fValue->v.m = md->matrix;
            return MStatus::kSuccess;
        }
        return MStatus::kInvalidParameter;
    }
    fValue->v.data = d;
    return MStatus::kSuccess;
}
void MDataHandle::setClean() {
    if (fValue) markTree(*fValue, false, false);
}
MDataHandle MDataHandle::child(const MObject& attr) {
    AttrDef* c = attrOf(attr);
    if (!fValue || !fAttr || !c) return MDataHandle();
    // The child's position in the compound attribute is also its position in the value's children;
    // the bounds test covers values that hold fewer.
    const int pos = fAttr->childPos(c);
    if (pos < 0 || pos >= static_cast<int>(fValue->children.size())) return MDataHandle();
    return MDataHandle(fValue->children[static_cast<size_t>(pos)].get(), c, fNode);
}

// ---- MArrayDataHandle ----

MArrayDataHandle::MArrayDataHandle(const MDataHandle& h) : fArray(h.value()), fAttr(h.attrDef()), fNode(h.nodeRec()) {
    // Starts at the lowest existing index, which need not be 0.
    if (fArray && !fArray->elements.empty()) fCurrent = fArray->elements.begin()->first;
}

namespace {
int firstIndex(PlugValue* a) { return a && !a->elements.empty() ? a->elements.begin()->first : -1; }
} // namespace

unsigned int MArrayDataHandle::elementCount(MStatus* st) const {
    ok(st, fArray != nullptr);
    return fArray ? static_cast<unsigned int>(fArray->elements.size()) : 0;
}
mayaapi::PlugValue* MArrayDataHandle::currentElement() const {
    if (!fArray) return nullptr;
    // A negative fCurrent means no position chosen yet, so the first element serves. This also
    // covers an array that was empty when the handle was made and filled later.
    const int cur = fCurrent < 0 ? firstIndex(fArray) : fCurrent;
    auto it = fArray->elements.find(cur);
    return it == fArray->elements.end() ? nullptr : it->second.get();
}
// Takes the element's own index, while jumpToArrayElement() takes its rank. With elements 2, 5 and
// 9, jumpToElement(5) and jumpToArrayElement(1) reach the same one. A failed jump leaves the
// position unchanged.
MStatus MArrayDataHandle::jumpToElement(unsigned int i) {
    if (!fArray || !fArray->elements.count(static_cast<int>(i))) return MStatus::kInvalidParameter;
    fCurrent = static_cast<int>(i);
    return MStatus::kSuccess;
}
MStatus MArrayDataHandle::jumpToArrayElement(unsigned int k) {
    if (!fArray || k >= fArray->elements.size()) return MStatus::kInvalidParameter;
    auto it = fArray->elements.begin();
    std::advance(it, k);
    fCurrent = it->first;
    return MStatus::kSuccess;
}
unsigned int MArrayDataHandle::elementIndex(MStatus* st) const {
    PlugValue* e = currentElement();
    ok(st, e != nullptr);
    if (!e) return 0xffffffffu;
    return static_cast<unsigned int>(fCurrent < 0 ? firstIndex(fArray) : fCurrent);
}
MStatus MArrayDataHandle::next() {
    if (!fArray) return MStatus::kFailure;
    const int cur = fCurrent < 0 ? firstIndex(fArray) : fCurrent;
    // Finds the next higher index that exists, so gaps are skipped (2, then 5, then 9), and it
    // works even if the current element has been removed.
    auto it = fArray->elements.upper_bound(cur);
    if (it == fArray->elements.end()) {
        // At the end the position stays on the last element, so a loop must stop on the failure
        // status.
        fCurrent = cur;
        return MStatus::kFailure;
    }
    fCurrent = it->first;
    return MStatus::kSuccess;
}
MDataHandle MArrayDataHandle::inputValue(MStatus* st) {
    PlugValue* e = currentElement();
    ok(st, e != nullptr);
    return e ? MDataHandle(e, fAttr, fNode) : MDataHandle();
}
// Input and output handles reach the same stored element, and neither call evaluates anything.
MDataHandle MArrayDataHandle::outputValue(MStatus* st) { return inputValue(st); }
MArrayDataHandle MArrayDataHandle::inputArrayValue(MStatus* st) {
    PlugValue* e = currentElement();
    ok(st, e != nullptr);
    return e ? MArrayDataHandle(e, fAttr, fNode, fInput) : MArrayDataHandle();
}
MArrayDataHandle MArrayDataHandle::outputArrayValue(MStatus* st) { return inputArrayValue(st); }
MStatus MArrayDataHandle::setClean() { return setAllClean(); }
MStatus MArrayDataHandle::setAllClean() {
    if (!fArray) return MStatus::kInvalidParameter;
    markTree(*fArray, false, false);
    return MStatus::kSuccess;
}
MArrayDataBuilder MArrayDataHandle::builder(MStatus* st) {
    ok(st, fArray != nullptr);
    // The builder gets the array itself, not a copy, so added and removed elements show in this
    // handle at once.
    return MArrayDataBuilder(fArray, fAttr, fNode);
}
MStatus MArrayDataHandle::set(const MArrayDataBuilder& b) {
    // Nothing needs copying because the builder already worked in place; this only confirms that
    // it belongs to the same array.
    return b.arrayValue() == fArray ? MStatus::kSuccess : MStatus::kInvalidParameter;
}

// ---- MArrayDataBuilder ----

MArrayDataBuilder::MArrayDataBuilder(MDataBlock* block, const MObject& attribute, unsigned int, MStatus* st) {
    // A null block gives an empty handle, whose builder() then reports the failure through st.
    MArrayDataHandle h = block ? block->outputArrayValue(attribute, st) : MArrayDataHandle();
    *this = h.builder(st);
}
MDataHandle MArrayDataBuilder::addElement(unsigned int i, MStatus* st) {
    if (!fArray || !fAttr) {
        ok(st, false);
        return MDataHandle();
    }
    // The lookup creates an empty slot for a new index, which the next line fills. An existing
    // element is returned with its value intact.
    auto& e = fArray->elements[static_cast<int>(i)];
    if (!e) e = makeValue(fAttr, false);
    ok(st, true);
    return MDataHandle(e.get(), fAttr, fNode);
}
MDataHandle MArrayDataBuilder::addLast(MStatus* st) {
    // One past the highest index, not the count: elements 2, 5 and 9 give 10, and an empty array
    // gives 0.
    const unsigned int next =
        fArray && !fArray->elements.empty() ? static_cast<unsigned int>(fArray->elements.rbegin()->first + 1) : 0;
    return addElement(next, st);
}
MStatus MArrayDataBuilder::removeElement(unsigned int i) {
    // Erasing leaves the other elements at their indices. An index that does not exist is reported
    // as kInvalidParameter.
    if (!fArray || !fArray->elements.erase(static_cast<int>(i))) return MStatus::kInvalidParameter;
    return MStatus::kSuccess;
}
unsigned int MArrayDataBuilder::elementCount(MStatus* st) const {
    ok(st, fArray != nullptr);
    return fArray ? static_cast<unsigned int>(fArray->elements.size()) : 0;
}
