/*
 * Turns fourteen numeric attributes into one XML string that other nodes can read through a plug.
 * The table kInputs ties the static attribute handles to kMaterialParams by position, and both
 * initialize() and compute() walk it by index. initialize() has to run first, since it fills the
 * handles that compute() reads through. From then on a changed input marks the output dirty, and
 * the next pull gathers the values into a record and writes it as text.
 */
#include "ZelPhysMaterialNode.h"

#include "materialParams.h"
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
// One attribute per material value, in record order; names, defaults and ranges come from
// kMaterialParams (the attribute ranges are only the editor's, pushMaterial clamps later).
const std::array<MObject*, kMaterialParamCount> kInputs = {
    &ZelPhysMaterialNode::youngs,       &ZelPhysMaterialNode::poissons,   &ZelPhysMaterialNode::density,
    &ZelPhysMaterialNode::toughness,    &ZelPhysMaterialNode::youngsDamp, &ZelPhysMaterialNode::yield,
    &ZelPhysMaterialNode::maxYield,     &ZelPhysMaterialNode::creep,      &ZelPhysMaterialNode::minIter,
    &ZelPhysMaterialNode::maxIter,      &ZelPhysMaterialNode::relError,   &ZelPhysMaterialNode::splitLimit,
    &ZelPhysMaterialNode::wakeupRadius, &ZelPhysMaterialNode::friction,
};
} // namespace

ZelPhysMaterialNode::~ZelPhysMaterialNode() = default;

void* ZelPhysMaterialNode::creator() { return new ZelPhysMaterialNode(); }

// Returns the first failure of any step: a type missing one of its inputs must not register
// and then fail every compute.
MStatus ZelPhysMaterialNode::initialize() {
    MStatus first = MStatus::kSuccess;
    // Later failures do not replace the stored one, so the caller sees the earliest cause.
    auto keep = [&first](const MStatus& s) {
        if (first == MStatus::kSuccess && s != MStatus::kSuccess) first = s;
    };
    MFnNumericAttribute num;
    for (size_t k = 0; k < kInputs.size(); ++k) {
        const MaterialParamSpec& in = kMaterialParams[k];
        MStatus s;
        *kInputs[k] = num.create(in.attrLongName, in.attrShortName, MFnNumericData::kDouble, in.attrDefault, &s);
        keep(s);
        // After a failed create there is no new attribute for the setters to act on; the loop
        // still tries the remaining inputs.
        if (s != MStatus::kSuccess) continue;
        num.setReadable(true);
        num.setWritable(true);
        num.setStorable(true);
        num.setKeyable(in.attrKeyable);
        num.setMin(in.attrMin);
        // Without a maximum in the table the editor's range stays open upwards.
        if (in.attrHasMax) num.setMax(in.attrMax);
    }
    MFnTypedAttribute typed;
    MStatus s;
    physMaterialsOut = typed.create("physMaterialsOut", "pmo", MFnData::kString, MObject::kNullObj, &s);
    keep(s);
    // Not saved with the scene, as the text can be rebuilt from the inputs.
    if (s == MStatus::kSuccess) typed.setStorable(false);
    // Stops before a handle whose creation failed could be added to the node type.
    if (first != MStatus::kSuccess) return first;

    for (MObject* in : kInputs) keep(addAttribute(*in));
    keep(addAttribute(physMaterialsOut));
    // Maya accepts a dependency only between attributes already added, hence the separate loop.
    // Without it an edited input would leave the old text in place.
    for (MObject* in : kInputs) keep(attributeAffects(*in, physMaterialsOut));
    return first;
}

MStatus ZelPhysMaterialNode::compute(const MPlug& plug, MDataBlock& block) {
    // This status tells Maya that the plug is not computed here.
    if (plug != physMaterialsOut) return MStatus::kUnknownParameter;

    MaterialRecord record(name().asChar());
    std::array<double, kMaterialParamCount> values{};
    for (size_t i = 0; i < kInputs.size(); ++i) {
        MStatus s;
        MDataHandle h = block.inputValue(*kInputs[i], &s);
        if (s != MStatus::kSuccess) {
            s.perror("Error getting input data handle\n");
            return MStatus::kFailure;
        }
        // Slot i must hold the parameter at position i of kMaterialParams; reordering kInputs
        // alone would file values under the wrong parameter.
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
    // Reached only on success; the error returns above leave the plug unmarked.
    block.setClean(plug);
    return MStatus::kSuccess;
}
