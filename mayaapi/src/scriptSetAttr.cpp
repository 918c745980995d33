// The script host's setAttr: values of every attribute kind from script text, checked against
// the attribute's limits, and the flags the application's setAttr takes.
// Threads: main thread only.
#include "scriptHost.h"

#include "objIo.h"

#include <maya/MArgList.h>
#include <maya/MFileIO.h>
#include <maya/MPxCommand.h>
#include <maya/MSelectionList.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace mayaapi::script {

// ---- setAttr ----

static double clampChecked(const AttrDef* a, double v, const std::string& plug) {
    // A value outside the limits is not an error: with a maximum of 10, 12 is stored as 10 and a
    // warning is logged.
    double c = v;
    if (a->hasMin && c < a->minV) c = a->minV;
    if (a->hasMax && c > a->maxV) c = a->maxV;
    if (c != v)
        scene().log("warning", "'" + plug + "': value " + fmt(v) + " is outside the attribute's range; clamped to " +
                                   fmt(c) + ".");
    return c;
}

// Gives the double kept in v.n for one script value, both for plain attributes and for each child
// of a compound. Enum, unit and boolean values return before clampChecked, so limits apply to the
// other numeric types only.
static double scalarFor(const AttrDef* a, const std::string& text, const std::string& plug) {
    if (a->kind == AttrKind::Enum) {
        // Field names are tried before numbers, so a field whose name is a digit wins over that
        // value. An enum without fields takes any integer.
        for (auto& f : a->fields)
            if (f.first == text) return f.second;
        const int v = integer(text);
        if (!a->fields.empty()) {
            bool known = false;
            for (auto& f : a->fields) known = known || f.second == v;
            if (!known) fail("'" + text + "' is not a field of " + plug);
        }
        return v;
    }
    // The script gives the value in the current UI unit and seconds are stored: if one unit lasts
    // 1/24 second, 48 becomes 2.
    if (a->kind == AttrKind::Unit) return number(text) * MTime::secondsPerUnit(scene().uiUnit);
    if (a->kind != AttrKind::Numeric) fail("'" + plug + "' does not take a number");
    if (a->numType == MFnNumericData::kBoolean) return truth(text) ? 1.0 : 0.0;
    // Whole-number types go through integer(), so "2.5" is refused, not rounded.
    double v =
        a->numType == MFnNumericData::kDouble || a->numType == MFnNumericData::kFloat ? number(text) : integer(text);
    return clampChecked(a, v, plug);
}

static void setAttr(const Tokens& t) {
    // The tokens are sorted first and read as values later, so -type may stand before or after the
    // values it describes. A flag not named in this loop is kept as plug name or value.
    std::string type;
    std::vector<std::string> vals;
    std::string plugText;
    for (size_t i = 1; i < t.size(); ++i) {
        if (isFlag(t[i]) && t[i].text == "-type") {
            if (i + 1 >= t.size()) fail("-type needs a value");
            type = t[++i].text;
        } else if (isFlag(t[i]) &&
                   (t[i].text == "-k" || t[i].text == "-keyable" || t[i].text == "-l" || t[i].text == "-lock")) {
            // The flag's value is skipped with it, or "on" would be taken for the plug or a value.
            ++i; // keyable/lock state is not modelled
        } else if (plugText.empty()) {
            plugText = t[i].text;
        } else {
            vals.push_back(t[i].text);
        }
    }
    if (plugText.empty()) fail("setAttr: no attribute given");
    MPlug p = needPlug(plugText);
    NodeRec* n = nodeOf(p.nodeHandle());
    const AttrDef* a = attrOfPlug(p);
    // The connection, writability and array tests come before storage() is called, so a plug they
    // refuse never gets that far.
    if (isConnectedDst(keyOf(p)))
        fail("The attribute '" + plugText + "' is locked or connected and cannot be modified.");
    if (!a->writable || !a->top()->writable) fail("The attribute '" + plugText + "' is not writable.");
    if (arrayLevel(p)) fail("setAttr: give an element of the array '" + plugText + "'");
    PlugValue* pv = storage(n, p, true);
    if (!pv) fail("setAttr: cannot reach '" + plugText + "'");
    const std::string name = plugName(p);
    auto needCount = [&](size_t k) {
        if (vals.size() != k)
            fail("setAttr " + name + ": expected " + std::to_string(k) + " values, got " + std::to_string(vals.size()));
    };
    auto counted = [&](size_t per) {
        if (vals.empty()) fail("setAttr " + name + ": missing element count");
        const int count = integer(vals[0]);
        // The first value is the element count: a vectorArray of 2 needs 1 + 2 * 3 = 7 values, and
        // a lone "0" gives an empty array. The negative test comes first because the cast would
        // turn -1 into a huge size.
        if (count < 0 || vals.size() != 1 + static_cast<size_t>(count) * per)
            fail("setAttr " + name + ": element count does not match the values");
        return static_cast<size_t>(count);
    };
    if (!a->children.empty()) {
        // Numeric compounds: one value per child.
        needCount(a->children.size());
        // All values are converted before one is stored, so a bad third number leaves the first
        // two children as they were. Each value is held to its own child's limits.
        std::vector<double> v;
        for (size_t i = 0; i < vals.size(); ++i) v.push_back(scalarFor(a->children[i].get(), vals[i], name));
        for (size_t i = 0; i < v.size(); ++i) pv->children[i]->v.n = v[i];
    } else if (a->kind == AttrKind::Matrix || type == "matrix") {
        needCount(16);
        MMatrix m;
        // Values come row by row: number 7, counted from 0, goes to row 1, column 3.
        for (int i = 0; i < 16; ++i)
            m(static_cast<unsigned>(i / 4), static_cast<unsigned>(i % 4)) = number(vals[static_cast<size_t>(i)]);
        // A matrix attribute keeps the matrix in the value itself; other kinds reached through
        // -type matrix get a data object.
        if (a->kind == AttrKind::Matrix)
            pv->v.m = m;
        else {
            auto d = std::make_shared<MatrixData>();
            d->matrix = m;
            pv->v.data = d;
        }
    } else if (a->kind == AttrKind::Typed || a->kind == AttrKind::Generic) {
        const MFnData::Type want = a->kind == AttrKind::Typed ? a->dataType : MFnData::kAny;
        // A typed attribute has one data type, a generic one a list of them; kAny in either place
        // admits every type.
        auto accepts = [&](MFnData::Type dt) {
            if (a->kind == AttrKind::Typed) return want == dt || want == MFnData::kAny;
            for (auto x : a->accepts)
                if (x == dt || x == MFnData::kAny) return true;
            return false;
        };
        // A typed array into d: the element count, then `per` values an element, element(at)
        // making one from the values from index at on.
        auto setArray = [&](auto d, const char* holds, size_t per, auto element) {
            if (!accepts(d->dataType())) fail("'" + name + "' does not hold " + holds);
            const size_t k = counted(per);
            // Index 0 holds the count, so with three values an element the second one starts at 1
            // + 3 * 1 = 4.
            for (size_t i = 0; i < k; ++i) d->values.push_back(element(1 + per * i));
            // Assigned only once the array is complete; a bad element fails earlier and the old
            // data stays.
            pv->v.data = d;
        };
        // Without -type the value is read as a string where the attribute can hold one. Arrays
        // need their type spelled out.
        if (type == "string" || (type.empty() && accepts(MFnData::kString))) {
            if (!accepts(MFnData::kString)) fail("'" + name + "' does not hold a string");
            needCount(1);
            auto d = std::make_shared<StringData>();
            d->text = vals[0];
            pv->v.data = d;
        } else if (type == "doubleArray") {
            setArray(std::make_shared<DoubleArrayData>(), "a doubleArray", 1,
                     [&](size_t at) { return number(vals[at]); });
        } else if (type == "Int32Array") {
            setArray(std::make_shared<IntArrayData>(), "an Int32Array", 1,
                     [&](size_t at) { return integer(vals[at]); });
        } else if (type == "vectorArray") {
            setArray(std::make_shared<VectorArrayData>(), "a vectorArray", 3,
                     [&](size_t at) { return MVector(number(vals[at]), number(vals[at + 1]), number(vals[at + 2])); });
        } else {
            fail("setAttr " + name + ": give a -type (string, doubleArray, Int32Array, vectorArray, matrix)");
        }
    } else {
        needCount(1);
        pv->v.n = scalarFor(a, vals[0], name);
    }
    // Reached only when the value was stored, since fail() does not return. The flag is cleared
    // before valueChanged() is told of the plug.
    pv->dirty = false;
    valueChanged(p);
}

Result setAttrCommand(const Tokens& t) {
    setAttr(t);
    return {};
}

} // namespace mayaapi::script
