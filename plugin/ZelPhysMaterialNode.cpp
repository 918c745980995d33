#include "ZelPhysMaterialNode.h"

#include "xmlRecords.h"

#include <maya/MDataHandle.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnStringData.h>
#include <maya/MFnTypedAttribute.h>

#include <array>

MTypeId ZelPhysMaterialNode::id(0x10D485);
MObject ZelPhysMaterialNode::youngs;
MObject ZelPhysMaterialNode::poissons;
MObject ZelPhysMaterialNode::density;
MObject ZelPhysMaterialNode::toughness;
MObject ZelPhysMaterialNode::youngsDamp;
MObject ZelPhysMaterialNode::yield;
MObject ZelPhysMaterialNode::maxYield;
MObject ZelPhysMaterialNode::creep;
MObject ZelPhysMaterialNode::minIter;
MObject ZelPhysMaterialNode::maxIter;
MObject ZelPhysMaterialNode::relError;
MObject ZelPhysMaterialNode::splitLimit;
MObject ZelPhysMaterialNode::wakeupRadius;
MObject ZelPhysMaterialNode::friction;
MObject ZelPhysMaterialNode::physMaterialsOut;

namespace {
struct InputSpec {
    MObject* attr;
    const char* longName;
    const char* shortName;
    double defaultValue;
    bool keyable;
    bool hasMax;
    double minValue;
    double maxValue;
};

// Record order; the engine applies its own limits later, these are only the attributes' ranges.
const std::array<InputSpec, 14> kInputs = {{
    {&ZelPhysMaterialNode::youngs, "youngs", "you", 800000.0, true, false, 0.0, 0.0},
    {&ZelPhysMaterialNode::poissons, "poissons", "poi", 0.0, true, true, -1.0, 1.0},
    {&ZelPhysMaterialNode::density, "density", "den", 2500.0, true, false, 0.0, 0.0},
    {&ZelPhysMaterialNode::toughness, "toughness", "tou", 200000.0, true, false, 0.0, 0.0},
    {&ZelPhysMaterialNode::youngsDamp, "youngsDamp", "yod", 0.0, true, false, 0.0, 0.0},
    {&ZelPhysMaterialNode::yield, "yield", "yie", 0.0, true, true, 0.0, 1.0},
    {&ZelPhysMaterialNode::maxYield, "maxYield", "myi", 0.0, true, true, 0.0, 1.0},
    {&ZelPhysMaterialNode::creep, "creep", "cre", 0.0, true, true, 0.0, 1.0},
    {&ZelPhysMaterialNode::minIter, "minIter", "mni", 4.0, false, false, 0.0, 0.0},
    {&ZelPhysMaterialNode::maxIter, "maxIter", "mxi", 40.0, false, false, 0.0, 0.0},
    {&ZelPhysMaterialNode::relError, "relError", "rer", 0.001, false, false, 0.0, 0.0},
    {&ZelPhysMaterialNode::splitLimit, "splitLimit", "spl", 8.0, true, false, 0.0, 0.0},
    {&ZelPhysMaterialNode::wakeupRadius, "wakeupRadius", "wur", 1.2, true, false, 0.0, 0.0},
    {&ZelPhysMaterialNode::friction, "friction", "fri", 0.6, true, false, 0.0, 0.0},
}};
} // namespace

ZelPhysMaterialNode::~ZelPhysMaterialNode() = default;

void* ZelPhysMaterialNode::creator() { return new ZelPhysMaterialNode(); }

// Returns the first failure of any step: a type missing one of its inputs must not register
// and then fail every compute.
MStatus ZelPhysMaterialNode::initialize() {
    MStatus first = MStatus::kSuccess;
    auto keep = [&first](const MStatus& s) {
        if (first == MStatus::kSuccess && s != MStatus::kSuccess) first = s;
    };
    MFnNumericAttribute num;
    for (const InputSpec& in : kInputs) {
        MStatus s;
        *in.attr = num.create(in.longName, in.shortName, MFnNumericData::kDouble, in.defaultValue, &s);
        keep(s);
        if (s != MStatus::kSuccess) continue;
        num.setReadable(true);
        num.setWritable(true);
        num.setStorable(true);
        num.setKeyable(in.keyable);
        num.setMin(in.minValue);
        if (in.hasMax) num.setMax(in.maxValue);
    }
    MFnTypedAttribute typed;
    MStatus s;
    physMaterialsOut = typed.create("physMaterialsOut", "pmo", MFnData::kString, MObject::kNullObj, &s);
    keep(s);
    if (s == MStatus::kSuccess) typed.setStorable(false);
    if (first != MStatus::kSuccess) return first;

    for (const InputSpec& in : kInputs) keep(addAttribute(*in.attr));
    keep(addAttribute(physMaterialsOut));
    for (const InputSpec& in : kInputs) keep(attributeAffects(*in.attr, physMaterialsOut));
    return first;
}

MStatus ZelPhysMaterialNode::compute(const MPlug& plug, MDataBlock& block) {
    if (plug != physMaterialsOut) return MStatus::kUnknownParameter;

    MaterialRecord record(name().asChar());
    std::array<double, kMaterialParamCount> values{};
    for (size_t i = 0; i < kInputs.size(); ++i) {
        MStatus s;
        MDataHandle h = block.inputValue(*kInputs[i].attr, &s);
        if (s != MStatus::kSuccess) {
            s.perror("Error getting input data handle\n");
            return MStatus::kFailure;
        }
        values[i] = h.asDouble();
    }
    setMaterialParamValues(record, values);
    const std::string text = writeMaterialXml(record);

    MStatus s;
    MDataHandle out = block.outputValue(physMaterialsOut, &s);
    if (s != MStatus::kSuccess) {
        s.perror("Error getting output data handle\n");
        return MStatus::kFailure;
    }
    MFnStringData data;
    out.set(data.create(MString(text.c_str())));
    block.setClean(plug);
    return MStatus::kSuccess;
}
