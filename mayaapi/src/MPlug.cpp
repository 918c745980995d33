// Plugs: naming, structure queries, connections and pulled values.
#include "apiInternal.h"

#include <maya/MFnMatrixData.h>
#include <maya/MPlugArray.h>

using namespace mayaapi;

namespace {
// Models a plug as a node handle and a list of steps from the top attribute down, each with an
// attribute and an index that is negative while no array element is chosen. Navigation copies the
// steps, changes the copy and returns a new plug. Connections are looked up in two scene maps, one
// for each direction. Reads pull the value first and then convert the stored number, data object
// or matrix. Writes share one helper that refuses connected destinations and announces the change
// after storing.
const AttrDef* lastAttr(const MPlug& p) { return p.steps().empty() ? nullptr : attrOf(p.steps().back().attr); }
} // namespace

MPlug::MPlug(const MObject& node, const MObject& attribute) {
    NodeRec* n = nodeOf(node);
    AttrDef* a = attrOf(attribute);
    // Without a valid node and attribute the plug stays null, and later calls report that.
    if (!n || !a) return;
    *this = plugFor(n, a);
}

MObject MPlug::attribute(MStatus* st) const {
    ok(st, !isNull());
    return isNull() ? MObject() : fSteps.back().attr;
}
MObject MPlug::node(MStatus* st) const {
    ok(st, !isNull());
    return fNode;
}
MString MPlug::name(MStatus* st) const {
    ok(st, !isNull());
    return isNull() ? MString() : MString(plugName(*this, true));
}
MString MPlug::partialName(bool includeNodeName, bool, bool, bool, bool, bool useLongNames, MStatus* st) const {
    ok(st, !isNull());
    if (isNull()) return MString();
    std::string s = plugName(*this, useLongNames);
    // Keeps what follows the first dot: "node.a.b" becomes "a.b". Without a dot, find returns
    // npos, adding 1 wraps to 0 and the whole name is kept.
    if (!includeNodeName) s = s.substr(s.find('.') + 1);
    return MString(s);
}

// A plug also counts as null when its node handle no longer leads to a record. Asking is no error,
// so the status is success either way.
bool MPlug::isNull(MStatus* st) const {
    ok(st);
    return fSteps.empty() || !nodeOf(fNode);
}
bool MPlug::isArray(MStatus* st) const {
    ok(st, !isNull());
    const AttrDef* a = lastAttr(*this);
    // The same array attribute serves for the array and its elements; only the index of the last
    // step tells them apart.
    return a && a->array && fSteps.back().index < 0;
}
bool MPlug::isElement(MStatus* st) const {
    ok(st, !isNull());
    const AttrDef* a = lastAttr(*this);
    return a && a->array && fSteps.back().index >= 0;
}
bool MPlug::isCompound(MStatus* st) const {
    ok(st, !isNull());
    const AttrDef* a = lastAttr(*this);
    // An element of a compound array is a compound, the array itself is not.
    return a && !a->children.empty() && !isArray();
}
bool MPlug::isChild(MStatus* st) const {
    ok(st, !isNull());
    // A step is added for a child but not for an element, so an element of a top-level array is
    // not a child.
    return fSteps.size() > 1;
}

bool MPlug::isDestination(MStatus* st) const {
    ok(st, !isNull());
    return !isNull() && isConnectedDst(keyOf(*this));
}
bool MPlug::isSource(MStatus* st) const {
    ok(st, !isNull());
    if (isNull()) return false;
    const PlugKey k = keyOf(*this);
    return scene().srcToDst.count(k) != 0;
}
// Looks at this very plug only; connections on its children or elements do not count.
bool MPlug::isConnected(MStatus* st) const { return isDestination(st) || isSource(st); }

unsigned int MPlug::numElements(MStatus* st) const {
    if (!isArray()) {
        ok(st, false);
        return 0;
    }
    ok(st);
    // Passing false asks for existing storage only, so a query does not create any. The result
    // counts stored elements, not the highest index: indices 0 and 5 give 2.
    PlugValue* pv = storage(nodeOf(fNode), *this, false);
    return pv ? static_cast<unsigned int>(pv->elements.size()) : 0;
}
unsigned int MPlug::getExistingArrayAttributeIndices(std::vector<int>& indices, MStatus* st) const {
    indices.clear();
    if (!isArray()) {
        ok(st, false);
        return 0;
    }
    ok(st);
    if (PlugValue* pv = storage(nodeOf(fNode), *this, false))
        for (auto& [i, e] : pv->elements) indices.push_back(i);
    return static_cast<unsigned int>(indices.size());
}
MPlug MPlug::elementByPhysicalIndex(unsigned int k, MStatus* st) const {
    std::vector<int> idx;
    getExistingArrayAttributeIndices(idx);
    // Also catches a plug that is not an array, because its index list is empty.
    if (k >= idx.size()) {
        ok(st, false);
        return MPlug();
    }
    // Translates position to index: with stored indices 0 and 5, position 1 is element 5. The
    // index list is rebuilt on every call, which makes loops over large arrays costly.
    return elementByLogicalIndex(static_cast<unsigned int>(idx[k]), st);
}
// The element need not exist yet; only the plug is made here, no value.
MPlug MPlug::elementByLogicalIndex(unsigned int i, MStatus* st) const {
    if (!isArray()) {
        ok(st, false);
        return MPlug();
    }
    ok(st);
    auto steps = fSteps;
    steps.back().index = static_cast<int>(i);
    return MPlug(fNode, std::move(steps));
}
unsigned int MPlug::logicalIndex(MStatus* st) const {
    if (!isElement()) {
        ok(st, false);
        return 0xffffffffu;
    }
    ok(st);
    return static_cast<unsigned int>(fSteps.back().index);
}
MPlug MPlug::array(MStatus* st) const {
    if (!isElement()) {
        ok(st, false);
        return MPlug();
    }
    ok(st);
    auto steps = fSteps;
    // Taking the index away turns the element back into its array.
    steps.back().index = -1;
    return MPlug(fNode, std::move(steps));
}
MPlug MPlug::child(unsigned int i, MStatus* st) const {
    const AttrDef* a = lastAttr(*this);
    // Children hang on an element, not on the array, so an array plug must be narrowed to an
    // element first.
    if (!a || isArray() || i >= a->children.size()) {
        ok(st, false);
        return MPlug();
    }
    ok(st);
    auto steps = fSteps;
    steps.push_back({MObject(a->children[i]), -1});
    return MPlug(fNode, std::move(steps));
}
MPlug MPlug::child(const MObject& attr, MStatus* st) const {
    const AttrDef* a = lastAttr(*this);
    const AttrDef* c = attrOf(attr);
    // childPos is negative for an attribute that is not among the children; otherwise its position
    // is handed to the overload above.
    if (!a || !c || isArray() || a->childPos(c) < 0) {
        ok(st, false);
        return MPlug();
    }
    return child(static_cast<unsigned int>(a->childPos(c)), st);
}
MPlug MPlug::parent(MStatus* st) const {
    if (fSteps.size() < 2) {
        ok(st, false);
        return MPlug();
    }
    ok(st);
    // Drops the last step and keeps the index of the one before: the parent of a[2].b is a[2]. An
    // element of a top-level array has no parent; array() leads from it to the array.
    return MPlug(fNode, std::vector<mayaapi::PlugStep>(fSteps.begin(), fSteps.end() - 1));
}
unsigned int MPlug::numChildren(MStatus* st) const {
    const AttrDef* a = lastAttr(*this);
    ok(st, a != nullptr);
    return a ? static_cast<unsigned int>(a->children.size()) : 0;
}
namespace {
// A plug counts as connected for its parent when it, one of its elements or one of their
// children is: the host counts an object-group array with connected groups as a connected child.
bool connectedBelow(const MPlug& p) {
    if (p.isConnected()) return true;
    if (p.isArray() && !p.isElement()) {
        // child() refuses an array plug, so the search has to go down through the elements. It
        // ends at plugs that have neither elements nor children.
        for (unsigned int e = 0; e < p.numElements(); ++e)
            if (connectedBelow(p.elementByPhysicalIndex(e))) return true;
        return false;
    }
    for (unsigned int c = 0; c < p.numChildren(); ++c)
        if (connectedBelow(p.child(c))) return true;
    return false;
}
} // namespace

unsigned int MPlug::numConnectedChildren(MStatus* st) const {
    unsigned int n = 0;
    for (unsigned int i = 0; i < numChildren(st); ++i)
        if (connectedBelow(child(i))) ++n;
    return n;
}
unsigned int MPlug::numConnectedElements(MStatus* st) const {
    unsigned int n = 0;
    for (unsigned int i = 0; i < numElements(st); ++i)
        if (elementByPhysicalIndex(i).isConnected()) ++n;
    return n;
}

bool MPlug::connectedTo(MPlugArray& plugs, bool asDst, bool asSrc, MStatus* st) const {
    plugs.clear();
    if (isNull()) {
        ok(st, false);
        return false;
    }
    ok(st);
    Scene& s = scene();
    const PlugKey k = keyOf(*this);
    if (asDst) {
        // A destination has at most one source, hence a single lookup.
        auto it = s.dstToSrc.find(k);
        if (it != s.dstToSrc.end()) plugs.append(plugOf(it->second));
    }
    if (asSrc)
        for (auto r = s.srcToDst.lower_bound(k); r != s.srcToDst.end() && r->first == k; ++r)
            plugs.append(plugOf(r->second));
    return plugs.length() > 0;
}

// ---- values ----

namespace {
// Once a value record exists the status ends as success; a null result is the one failure left,
// and the getValue overloads turn it into kInvalidParameter.
PlugValue* pulled(const MPlug& p, MStatus& s) {
    PlugValue* pv = pull(p, &s);
    if (pv && s == MStatus::kUnknownParameter) s = MStatus::kSuccess; // "not handled" leaves the stored value
    if (pv && s != MStatus::kSuccess) s = MStatus::kSuccess;          // the caller gets whatever is stored
    return pv;
}

// The plug's number made into another type; the status of reading the number.
template <class T, class Convert>
MStatus numberAs(const MPlug& p, T& v, Convert convert) {
    // If the read fails this stays 0, so the caller's variable becomes false or zero instead of
    // keeping its old value.
    double d = 0;
    MStatus s = p.getValue(d);
    v = convert(d);
    return s;
}

// getValue's result, the status through st when given.
template <class T>
T valueOf(const MPlug& p, MStatus* st) {
    // Value-initialised, so a failed read returns zero, an empty string or a null object.
    T v{};
    MStatus s = p.getValue(v);
    if (st) *st = s;
    return v;
}
} // namespace

MStatus MPlug::getValue(double& v) const {
    MStatus s;
    PlugValue* pv = pulled(*this, s);
    if (!pv) return MStatus::kInvalidParameter;
    v = pv->v.n;
    return s;
}
MStatus MPlug::getValue(bool& v) const {
    return numberAs(*this, v, [](double d) { return d != 0.0; });
}
MStatus MPlug::getValue(int& v) const {
    // The cast cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
    return numberAs(*this, v, [](double d) { return static_cast<int>(d); });
}
MStatus MPlug::getValue(short& v) const {
    return numberAs(*this, v, [](double d) { return static_cast<short>(d); });
}
MStatus MPlug::getValue(float& v) const {
    return numberAs(*this, v, [](double d) { return static_cast<float>(d); });
}
MStatus MPlug::getValue(MTime& v) const {
    // Times are stored as seconds, and setValue(MTime) writes the same unit; the two must change
    // together.
    return numberAs(*this, v, [](double d) { return MTime(d, MTime::kSeconds); });
}
MStatus MPlug::getValue(MString& v) const {
    MStatus s;
    PlugValue* pv = pulled(*this, s);
    if (!pv) return MStatus::kInvalidParameter;
    auto* sd = dynamic_cast<StringData*>(pv->v.data.get());
    // Data of another kind, or none, reads as an empty string with a success status.
    v = sd ? MString(sd->text) : MString();
    return s;
}
MStatus MPlug::getValue(MObject& v) const {
    MStatus s;
    PlugValue* pv = pulled(*this, s);
    if (!pv) return MStatus::kInvalidParameter;
    const AttrDef* a = lastAttr(*this);
    // A matrix is held by value and not as a data object, so a new object is made around it for
    // each read.
    if (a->kind == AttrKind::Matrix) {
        MFnMatrixData fn;
        v = fn.create(pv->v.m);
        return s;
    }
    // A copy: later changes through the object must not bypass the graph.
    v = pv->v.data ? MObject(pv->v.data->clone()) : MObject();
    return s;
}

namespace {
// Common path of the setValue overloads; write receives the record to fill and runs only after the
// checks have passed.
MStatus store(MPlug& p, const std::function<void(PlugValue&)>& write) {
    if (p.isNull()) return MStatus::kInvalidParameter;
    // A connected destination takes its value from its source, so a direct write is refused.
    if (isConnectedDst(keyOf(p))) return MStatus::kFailure;
    // Passing true lets a first write create the storage.
    PlugValue* pv = storage(nodeOf(p.nodeHandle()), p, true);
    if (!pv) return MStatus::kInvalidParameter;
    write(*pv);
    // Cleared before valueChanged, so that whatever reacts to the change finds the new value
    // already in place and current.
    pv->dirty = false;
    valueChanged(p);
    return MStatus::kSuccess;
}
} // namespace

MStatus MPlug::setValue(bool v) {
    return store(*this, [&](PlugValue& pv) { pv.v.n = v ? 1.0 : 0.0; });
}
MStatus MPlug::setValue(int v) {
    return store(*this, [&](PlugValue& pv) { pv.v.n = v; });
}
MStatus MPlug::setValue(double v) {
    return store(*this, [&](PlugValue& pv) { pv.v.n = v; });
}
MStatus MPlug::setValue(const MTime& v) {
    return store(*this, [&](PlugValue& pv) { pv.v.n = v.as(MTime::kSeconds); });
}
MStatus MPlug::setValue(const MString& v) {
    return store(*this, [&](PlugValue& pv) {
        // A new object replaces the old one, so others who still hold the old data keep their
        // text.
        auto d = std::make_shared<StringData>();
        d->text = v.str();
        pv.v.data = d;
    });
}
MStatus MPlug::setValue(const MObject& v) {
    const AttrDef* a = lastAttr(*this);
    if (a && a->kind == AttrKind::Matrix) {
        auto* md = dynamic_cast<MatrixData*>(v.impl());
        // A matrix attribute takes matrix data only; a null object is refused here, unlike below.
        if (!md) return MStatus::kInvalidParameter;
        const MMatrix m = md->matrix;
        return store(*this, [&](PlugValue& pv) { pv.v.m = m; });
    }
    auto* d = dynamic_cast<DataObj*>(v.impl());
    // A null object is allowed and empties the value, but an object that is not data, such as a
    // node, is refused.
    if (!v.isNull() && !d) return MStatus::kInvalidParameter;
    // Stores a copy, so later edits to the caller's object do not reach the plug unannounced.
    return store(*this, [&](PlugValue& pv) { pv.v.data = d ? d->clone() : nullptr; });
}

bool MPlug::asBool(MStatus* st) const { return valueOf<bool>(*this, st); }
int MPlug::asInt(MStatus* st) const { return valueOf<int>(*this, st); }
double MPlug::asDouble(MStatus* st) const { return valueOf<double>(*this, st); }
MString MPlug::asString(MStatus* st) const { return valueOf<MString>(*this, st); }
MObject MPlug::asMObject(MStatus* st) const { return valueOf<MObject>(*this, st); }
MTime MPlug::asMTime(MStatus* st) const { return valueOf<MTime>(*this, st); }

bool MPlug::operator==(const MPlug& o) const { return keyOf(*this) == keyOf(o) && fNode == o.fNode; }
// Compares only the last attribute; node and index play no part, so an array and each of its
// elements match the same attribute.
bool MPlug::operator==(const MObject& attr) const { return !fSteps.empty() && fSteps.back().attr == attr; }
