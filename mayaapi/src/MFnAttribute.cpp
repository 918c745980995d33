// Attribute function sets: creation of definitions and their flags.
#include "apiInternal.h"

#include <maya/MFnCompoundAttribute.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnGenericAttribute.h>
#include <maya/MFnMatrixAttribute.h>
#include <maya/MFnMessageAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MFnUnitAttribute.h>

using namespace mayaapi;

namespace mayaapi {

// Each call takes the next id from the scene counter, so the children of a numeric compound get
// ids of their own after their parent's. An empty short name falls back to the long name.
std::shared_ptr<AttrDef> newAttr(AttrKind kind, const std::string& longName, const std::string& shortName) {
    auto a = std::make_shared<AttrDef>();
    a->kind = kind;
    a->longName = longName;
    a->shortName = shortName.empty() ? longName : shortName;
    a->id = scene().nextAttrId++;
    // The kind's integer value is the index into this table, so the entries must stay in the order
    // of AttrKind and a new kind needs an entry at the matching place.
    static const MFn::Type kTypes[] = {MFn::kNumericAttribute, MFn::kTypedAttribute,  MFn::kMatrixAttribute,
                                       MFn::kUnitAttribute,    MFn::kEnumAttribute,   MFn::kCompoundAttribute,
                                       MFn::kGenericAttribute, MFn::kMessageAttribute};
    a->type = kTypes[static_cast<int>(kind)];
    a->fns = {MFn::kAttribute, a->type};
    return a;
}

// Goes through shared_from_this so that the handle joins the existing ownership; a new shared
// pointer made from the raw one would free the definition twice. Null gives a null object, which
// is how parent() answers for a top-level attribute.
MObject handleOf(AttrDef* a) { return a ? MObject(a->shared_from_this()) : MObject(); }

// Compares addresses, not names, and returns -1 when c is not a direct child.
int AttrDef::childPos(const AttrDef* c) const {
    for (size_t i = 0; i < children.size(); ++i)
        if (children[i].get() == c) return static_cast<int>(i);
    return -1;
}

} // namespace mayaapi

// The object is kept even when its type does not fit, so the returned status is the only sign of a
// mismatch at this point.
MStatus MFnBase::setObject(const MObject& object) {
    fObject = object;
    return object.hasFn(type()) ? MStatus::kSuccess : MStatus::kInvalidParameter;
}

MFnAttribute::MFnAttribute(const MObject& attr, MStatus* status) {
    MStatus s = setObject(attr);
    if (status) *status = s;
}

// The accessors below go through here to reach the definition. A null result and kInvalidParameter
// always come together, so callers may test either one; the status pointer may be null.
AttrDef* MFnAttribute::def(MStatus* status) const {
    AttrDef* a = attrOf(fObject);
    if (status) *status = a ? MStatus::kSuccess : MStatus::kInvalidParameter;
    return a;
}

MObject MFnAttribute::makeAttribute(int kind, const MString& longName, const MString& shortName, MStatus* status) {
    if (scene().fault("MFnAttribute::create", longName.str()) || longName.length() == 0) {
        if (status) *status = MStatus::kFailure;
        // Detaches from any earlier attribute, so that setters called after a failed create do not
        // change that one by mistake.
        fObject = MObject();
        return MObject();
    }
    auto a = newAttr(static_cast<AttrKind>(kind), longName.str(), shortName.str());
    // Attaches the function set to the new definition, so the flag and default setters can be
    // called right after create.
    fObject = MObject(a);
    if (status) *status = MStatus::kSuccess;
    return fObject;
}

MString MFnAttribute::name(MStatus* st) const {
    AttrDef* a = def(st);
    return a ? MString(a->longName) : MString();
}
MString MFnAttribute::shortName(MStatus* st) const {
    AttrDef* a = def(st);
    return a ? MString(a->shortName) : MString();
}
// A null object comes back both for a top-level attribute and when nothing valid is attached; the
// status tells the two apart.
MObject MFnAttribute::parent(MStatus* st) const {
    AttrDef* a = def(st);
    return a ? handleOf(a->parent) : MObject();
}

// Defines a setter and getter pair over one boolean field of the definition. Without a valid
// attribute the setter changes nothing and returns the error from def, and the getter answers
// false, so a caller who needs to know the difference must pass a status.
#define ATTR_FLAG(setter, getter, field)           \
    MStatus MFnAttribute::setter(bool v) {         \
        MStatus s;                                 \
        if (AttrDef* a = def(&s)) a->field = v;    \
        return s;                                  \
    }                                              \
    bool MFnAttribute::getter(MStatus* st) const { \
        AttrDef* a = def(st);                      \
        return a && a->field;                      \
    }

ATTR_FLAG(setReadable, isReadable, readable)
ATTR_FLAG(setConnectable, isConnectable, connectable)
ATTR_FLAG(setStorable, isStorable, storable)
ATTR_FLAG(setCached, isCached, cached)
ATTR_FLAG(setArray, isArray, array)
ATTR_FLAG(setIndexMatters, indexMatters, indexMatters)
ATTR_FLAG(setKeyable, isKeyable, keyable)
ATTR_FLAG(setHidden, isHidden, hidden)
ATTR_FLAG(setChannelBox, isChannelBoxFlagSet, channelBox)
ATTR_FLAG(setUsesArrayDataBuilder, usesArrayDataBuilder, usesBuilder)

// Not writable means computed: the host pulls it through compute.
MStatus MFnAttribute::setWritable(bool v) {
    MStatus s;
    if (AttrDef* a = def(&s)) {
        a->writable = v;
        // Only an attribute without a parent at the time of the call is marked as computed; a
        // child just becomes unwritable.
        if (!v && !a->parent) a->computed = true;
    }
    return s;
}
bool MFnAttribute::isWritable(MStatus* st) const {
    AttrDef* a = def(st);
    return a && a->writable;
}

MStatus MFnAttribute::setDisconnectBehavior(DisconnectBehavior v) {
    MStatus s;
    if (AttrDef* a = def(&s)) a->disconnect = v;
    return s;
}
MFnAttribute::DisconnectBehavior MFnAttribute::disconnectBehavior(MStatus* st) const {
    AttrDef* a = def(st);
    // kNothing is also a real setting, so the status decides whether the answer counts.
    return a ? a->disconnect : kNothing;
}

// ---- numeric ----

MObject MFnNumericAttribute::create(const MString& ln, const MString& sn, MFnNumericData::Type t, double dv,
                                    MStatus* st) {
    MObject o = makeAttribute(static_cast<int>(AttrKind::Numeric), ln, sn, st);
    // From here on the changes go through the raw pointer into the definition that both o and
    // fObject refer to.
    AttrDef* a = attrOf(o);
    if (!a) return o;
    a->numType = t;
    const bool triple = t == MFnNumericData::k3Double || t == MFnNumericData::k3Float || t == MFnNumericData::k3Int ||
                        t == MFnNumericData::k3Short;
    const bool pair = t == MFnNumericData::k2Double || t == MFnNumericData::k2Float || t == MFnNumericData::k2Int ||
                      t == MFnNumericData::k2Short;
    // Only kind switches to Compound below. The type and function list were set by newAttr for a
    // numeric attribute and stay that way, so numeric function sets still fit the object.
    if (triple || pair) {
        // Numeric compounds carry their values in children named <long>X/Y/Z.
        a->kind = AttrKind::Compound;
        static const char* kSuffix[] = {"X", "Y", "Z"};
        static const char* kShort[] = {"x", "y", "z"};
        // Doubles and floats keep their precision in the children, while the int and short
        // variants both get kInt children.
        const MFnNumericData::Type ct =
            (t == MFnNumericData::k3Double || t == MFnNumericData::k2Double) ? MFnNumericData::kDouble
            : (t == MFnNumericData::k3Float || t == MFnNumericData::k2Float) ? MFnNumericData::kFloat
                                                                             : MFnNumericData::kInt;
        // For example, create("pos", "p", k3Double, 1.0) yields posX, posY and posZ with short
        // names pX... in lower case, px, py and pz, each with default 1.0; a pair stops after Y.
        for (int i = 0; i < (triple ? 3 : 2); ++i) {
            auto c = newAttr(AttrKind::Numeric, ln.str() + kSuffix[i], sn.str() + kShort[i]);
            c->numType = ct;
            c->defVal.n = dv;
            // The parent owns the child through a shared pointer and the link back is a plain one,
            // so the two do not keep each other alive.
            c->parent = a;
            a->children.push_back(c);
        }
    } else {
        // Booleans are reduced to exactly 0 or 1, so a default of 2.5 is stored as 1.0.
        a->defVal.n = t == MFnNumericData::kBoolean ? (dv != 0.0 ? 1.0 : 0.0) : dv;
    }
    return o;
}

MObject MFnNumericAttribute::create(const MString& ln, const MString& sn, const MObject& c1, const MObject& c2,
                                    const MObject& c3, MStatus* st) {
    // The third child is optional: a null c3 makes a pair.
    AttrDef* k[3] = {attrOf(c1), attrOf(c2), attrOf(c3)};
    // Checked before makeAttribute, so a bad child leaves the function set attached to what it had
    // and uses up no id.
    if (!k[0] || !k[1]) {
        if (st) *st = MStatus::kInvalidParameter;
        return MObject();
    }
    MObject o = makeAttribute(static_cast<int>(AttrKind::Compound), ln, sn, st);
    AttrDef* a = attrOf(o);
    if (!a) return o;
    // The number of children alone picks the type here; the children keep the numeric types they
    // were created with.
    a->numType = k[2] ? MFnNumericData::k3Double : MFnNumericData::k2Double;
    for (AttrDef* c : k)
        if (c) {
            c->parent = a;
            // shared_from_this returns a pointer to a base type, hence the cast. The result shares
            // ownership with the caller's handle, so the child outlives that handle.
            a->children.push_back(std::static_pointer_cast<AttrDef>(c->shared_from_this()));
        }
    return o;
}

// Points are built from doubles and colors from floats; both go through the numeric create above
// and so get X, Y and Z children.
MObject MFnNumericAttribute::createPoint(const MString& ln, const MString& sn, MStatus* st) {
    return create(ln, sn, MFnNumericData::k3Double, 0.0, st);
}
MObject MFnNumericAttribute::createColor(const MString& ln, const MString& sn, MStatus* st) {
    return create(ln, sn, MFnNumericData::k3Float, 0.0, st);
}

MFnNumericData::Type MFnNumericAttribute::unitType(MStatus* st) const {
    AttrDef* a = def(st);
    return a ? a->numType : MFnNumericData::kInvalid;
}

// A flag goes with the value because 0 is a valid limit and could not stand for "no limit". The
// limit is only recorded; the default is not clamped to it.
MStatus MFnNumericAttribute::setMin(double v) {
    MStatus s;
    if (AttrDef* a = def(&s)) {
        a->hasMin = true;
        a->minV = v;
    }
    return s;
}
MStatus MFnNumericAttribute::setMax(double v) {
    MStatus s;
    if (AttrDef* a = def(&s)) {
        a->hasMax = true;
        a->maxV = v;
    }
    return s;
}
MStatus MFnNumericAttribute::setMin(double x, double y, double z) {
    MStatus s;
    AttrDef* a = def(&s);
    // Per-axis limits live on the children, so exactly three are required; a scalar or a pair is
    // refused before anything is written. The parent's own hasMin flag is not touched.
    if (!a || a->children.size() != 3) return MStatus::kInvalidParameter;
    const double v[3] = {x, y, z};
    for (int i = 0; i < 3; ++i) {
        a->children[i]->hasMin = true;
        a->children[i]->minV = v[i];
    }
    return s;
}
MStatus MFnNumericAttribute::setMax(double x, double y, double z) {
    MStatus s;
    AttrDef* a = def(&s);
    if (!a || a->children.size() != 3) return MStatus::kInvalidParameter;
    const double v[3] = {x, y, z};
    for (int i = 0; i < 3; ++i) {
        a->children[i]->hasMax = true;
        a->children[i]->maxV = v[i];
    }
    return s;
}
MStatus MFnNumericAttribute::setDefault(double v) {
    MStatus s;
    AttrDef* a = def(&s);
    if (!a) return s;
    // A scalar holds its default itself, whereas a compound passes the same value on to each
    // child.
    if (a->children.empty())
        a->defVal.n = v;
    else
        for (auto& c : a->children) c->defVal.n = v;
    return s;
}
MStatus MFnNumericAttribute::setDefault(double x, double y, double z) {
    MStatus s;
    AttrDef* a = def(&s);
    if (!a) return s;
    if (a->children.size() != 3) return MStatus::kInvalidParameter;
    a->children[0]->defVal.n = x;
    a->children[1]->defVal.n = y;
    a->children[2]->defVal.n = z;
    return s;
}
bool MFnNumericAttribute::hasMin(MStatus* st) const {
    AttrDef* a = def(st);
    return a && a->hasMin;
}
bool MFnNumericAttribute::hasMax(MStatus* st) const {
    AttrDef* a = def(st);
    return a && a->hasMax;
}
MStatus MFnNumericAttribute::getMin(double& v) const {
    MStatus s;
    AttrDef* a = def(&s);
    // An attribute without a limit gives kFailure and v keeps its old content, so check the status
    // before using v.
    if (!a || !a->hasMin) return MStatus::kFailure;
    v = a->minV;
    return s;
}
MStatus MFnNumericAttribute::getMax(double& v) const {
    MStatus s;
    AttrDef* a = def(&s);
    if (!a || !a->hasMax) return MStatus::kFailure;
    v = a->maxV;
    return s;
}
MStatus MFnNumericAttribute::getDefault(double& v) const {
    MStatus s;
    AttrDef* a = def(&s);
    // v is left unchanged when no attribute is attached.
    if (a) v = a->defVal.n;
    return s;
}

// ---- typed, matrix, unit, enum, compound, generic, message ----

MObject MFnTypedAttribute::create(const MString& ln, const MString& sn, MFnData::Type t, const MObject& dflt,
                                  MStatus* st) {
    MObject o = makeAttribute(static_cast<int>(AttrKind::Typed), ln, sn, st);
    if (AttrDef* a = attrOf(o)) {
        a->dataType = t;
        // The default is a clone, so later edits to the caller's data do not reach the definition.
        // A null object, or one that holds no data, simply means no default is set, and creation
        // still succeeds.
        if (auto d = std::dynamic_pointer_cast<DataObj>(dflt.shared())) a->defVal.data = d->clone();
    }
    return o;
}
MFnData::Type MFnTypedAttribute::attrType(MStatus* st) const {
    AttrDef* a = def(st);
    return a ? a->dataType : MFnData::kInvalid;
}
MStatus MFnTypedAttribute::setDefault(const MObject& data) {
    MStatus s;
    AttrDef* a = def(&s);
    if (!a) return s;
    auto d = std::dynamic_pointer_cast<DataObj>(data.shared());
    // Unlike in create, passing an object without data has an effect here: it removes the current
    // default.
    a->defVal.data = d ? d->clone() : nullptr;
    return s;
}

// The Type argument is ignored, so single and double precision requests give the same kind of
// attribute.
MObject MFnMatrixAttribute::create(const MString& ln, const MString& sn, Type, MStatus* st) {
    return makeAttribute(static_cast<int>(AttrKind::Matrix), ln, sn, st);
}

MObject MFnUnitAttribute::create(const MString& ln, const MString& sn, const MTime& t, MStatus* st) {
    MObject o = makeAttribute(static_cast<int>(AttrKind::Unit), ln, sn, st);
    // Stored in seconds, so the default keeps its meaning when the UI unit changes later.
    if (AttrDef* a = attrOf(o)) a->defVal.n = t.as(MTime::kSeconds);
    return o;
}
MObject MFnUnitAttribute::create(const MString& ln, const MString& sn, Type t, double dv, MStatus* st) {
    if (t != kTime) {
        // Only time units exist in this host; distances and angles are plain doubles.
        MObject o = makeAttribute(static_cast<int>(AttrKind::Numeric), ln, sn, st);
        if (AttrDef* a = attrOf(o)) {
            a->numType = MFnNumericData::kDouble;
            a->defVal.n = dv;
        }
        return o;
    }
    // dv counts in the UI unit in force at this moment: at 24 frames per second, 48 is stored as
    // 2.0 seconds.
    return create(ln, sn, MTime(dv, MTime::uiUnit()), st);
}
MFnUnitAttribute::Type MFnUnitAttribute::unitType(MStatus* st) const {
    AttrDef* a = def(st);
    // Distance and angle attributes were created as plain numerics above, so they report kInvalid
    // here even though the status is success.
    return a && a->kind == AttrKind::Unit ? kTime : kInvalid;
}
MStatus MFnUnitAttribute::setDefault(const MTime& t) {
    MStatus s;
    if (AttrDef* a = def(&s)) a->defVal.n = t.as(MTime::kSeconds);
    return s;
}

// The default is not matched against any field, because the fields are added only after creation.
MObject MFnEnumAttribute::create(const MString& ln, const MString& sn, short dv, MStatus* st) {
    MObject o = makeAttribute(static_cast<int>(AttrKind::Enum), ln, sn, st);
    if (AttrDef* a = attrOf(o)) a->defVal.n = dv;
    return o;
}
MStatus MFnEnumAttribute::addField(const MString& name, short value) {
    MStatus s;
    AttrDef* a = def(&s);
    if (!a) return s;
    // Names and values must both be unique, so that fieldName and fieldIndex each have one answer.
    // With "red" = 0 present, adding "red" = 1 or "blue" = 0 is refused.
    for (auto& f : a->fields)
        if (f.first == name.str() || f.second == value) return MStatus::kInvalidParameter;
    a->fields.emplace_back(name.str(), value);
    return s;
}
MString MFnEnumAttribute::fieldName(short value, MStatus* st) const {
    AttrDef* a = def(st);
    if (a)
        for (auto& f : a->fields)
            if (f.second == value) return MString(f.first);
    // def has already reported success for a valid attribute, so a value without a field must
    // overwrite that status.
    if (st) *st = MStatus::kInvalidParameter;
    return MString();
}
short MFnEnumAttribute::fieldIndex(const MString& name, MStatus* st) const {
    AttrDef* a = def(st);
    if (a)
        for (auto& f : a->fields)
            if (f.first == name.str()) return f.second;
    if (st) *st = MStatus::kInvalidParameter;
    // -1 can also be the value of a real field, since values are signed; only the status separates
    // a miss from a hit.
    return -1;
}
MStatus MFnEnumAttribute::setDefault(short v) {
    MStatus s;
    if (AttrDef* a = def(&s)) a->defVal.n = v;
    return s;
}

MObject MFnCompoundAttribute::create(const MString& ln, const MString& sn, MStatus* st) {
    return makeAttribute(static_cast<int>(AttrKind::Compound), ln, sn, st);
}
MStatus MFnCompoundAttribute::addChild(const MObject& child) {
    MStatus s;
    AttrDef* a = def(&s);
    AttrDef* c = attrOf(child);
    // A child can have one parent only. This also stops a second add of the same child, because
    // the first add sets its parent.
    if (!a || !c || c->parent || c == a) return MStatus::kInvalidParameter;
    c->parent = a;
    // The order of the calls fixes the child indices that child() takes and childPos() returns.
    a->children.push_back(std::static_pointer_cast<AttrDef>(c->shared_from_this()));
    return s;
}
unsigned int MFnCompoundAttribute::numChildren(MStatus* st) const {
    AttrDef* a = def(st);
    return a ? static_cast<unsigned int>(a->children.size()) : 0;
}
MObject MFnCompoundAttribute::child(unsigned int i, MStatus* st) const {
    AttrDef* a = def(st);
    // Covers a missing attribute and an index past the end with one status, overwriting the
    // success that def may have set.
    if (!a || i >= a->children.size()) {
        if (st) *st = MStatus::kInvalidParameter;
        return MObject();
    }
    return MObject(a->children[i]);
}

MObject MFnGenericAttribute::create(const MString& ln, const MString& sn, MStatus* st) {
    return makeAttribute(static_cast<int>(AttrKind::Generic), ln, sn, st);
}
MStatus MFnGenericAttribute::addAccept(MFnData::Type t) {
    MStatus s;
    if (AttrDef* a = def(&s)) a->accepts.push_back(t);
    return s;
}
MStatus MFnGenericAttribute::removeAccept(MFnData::Type t) {
    MStatus s;
    // Removes every matching entry, so one call undoes repeated addAccept calls for the same type;
    // a type that is not listed still returns success.
    if (AttrDef* a = def(&s)) std::erase(a->accepts, t);
    return s;
}

MObject MFnMessageAttribute::create(const MString& ln, const MString& sn, MStatus* st) {
    return makeAttribute(static_cast<int>(AttrKind::Message), ln, sn, st);
}
