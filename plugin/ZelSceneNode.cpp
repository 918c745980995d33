/*
 * Defines the scene node's type: tables describe its attributes, and short functions turn them
 * into host attributes, route evaluations and manage the simulation's lifetime. initialize() walks
 * the tables in three passes: create, add, then declare which input dirties which output. At run
 * time compute() starts the engine, finds which of the two outputs the requested plug belongs to
 * and hands over to the matching evaluation, turning exceptions into a failed frame. The node owns
 * its cache, which setCache() replaces and the destructor deletes. resetSimulation() drops the
 * engine scene with the per-object state that refers to it.
 */
#include "ZelSceneNode.h"

#include "SceneCache.h"
#include "cacheFailure.h"
#include "engineStartup.h"
#include "fileSystem.h"
#include "nodeAttributes.h"

#include <maya/MFnAttribute.h>
#include <maya/MFnCompoundAttribute.h>
#include <maya/MFnMatrixAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MFnUnitAttribute.h>
#include <maya/MGlobal.h>

#include <algorithm>

// The host writes this id into binary scene files to find the node type again, so changing it
// makes saved nodes unreadable.
MTypeId ZelSceneNode::id(0x10D480);
// These handles are null until initialize() fills them. They are shared by every node of the type,
// so they identify attributes and hold no node's values.
MObject ZelSceneNode::subStep;
MObject ZelSceneNode::zelCache;
MObject ZelSceneNode::zelCapture;
MObject ZelSceneNode::glueAll;
MObject ZelSceneNode::scale;
// A three-component attribute whose default is (0, -9.81, 0). It dirties the tetrahedron output
// but not the force field output, unlike scale, which dirties both.
MObject ZelSceneNode::gravity;
MObject ZelSceneNode::time;
MObject ZelSceneNode::drivenTetMesh;
MObject ZelSceneNode::drivenTetTransform;
MObject ZelSceneNode::drivenTetMaterials;
MObject ZelSceneNode::drivenTetStates;
MObject ZelSceneNode::glueAllStrength;
MObject ZelSceneNode::glueAllSpringConstant;
MObject ZelSceneNode::glueAllDampeningCoeff;
MObject ZelSceneNode::glueRegions;
MObject ZelSceneNode::glueRegionTransforms;
// This and the next two handles are the children of glueRegionParameters. They are created before
// it and reach the node through it, so they have no row of their own in the addition table.
MObject ZelSceneNode::glueStrength;
MObject ZelSceneNode::glueSpringConstant;
MObject ZelSceneNode::glueDampeningCoeff;
MObject ZelSceneNode::glueRegionParameters;
MObject ZelSceneNode::glueRegionGroups;
MObject ZelSceneNode::cachePathname;
MObject ZelSceneNode::enableCacheTweaks;
MObject ZelSceneNode::cacheSettling;
MObject ZelSceneNode::cacheCutOff;
MObject ZelSceneNode::cacheOffset;
MObject ZelSceneNode::disable;
MObject ZelSceneNode::inputForce;
// Dirties the force field output only, whereas inputForce dirties the tetrahedron output only.
MObject ZelSceneNode::forceFieldGroups;
MObject ZelSceneNode::materialRegionsMaterials;
MObject ZelSceneNode::materialRegionsIndices;
MObject ZelSceneNode::outputTetNodes;
// This and the next three handles are the children of outputForceFieldData. A request for one of
// them is recognised by plugOf() climbing to that parent.
MObject ZelSceneNode::fieldPositions;
MObject ZelSceneNode::fieldVelocities;
MObject ZelSceneNode::fieldMasses;
MObject ZelSceneNode::fieldDeltaTime;
MObject ZelSceneNode::outputForceFieldData;

namespace {

using N = ZelSceneNode;

using Kind = AttrKind;

using namespace nodeAttr;

// Creation order; each attribute gets its default, limits and flags right after creation. The
// children of the two compounds come before their parent.
const AttrSpec kAttrs[] = {
    // sub-steps per frame
    {&N::subStep, "subStep", "stp", Kind::Int, 8, kStorable | kMin, "ERROR creating sub-step input attribute\n",
     nullptr, 1, 0},
    {&N::zelCache, "zelCache", "dca", Kind::Bool, 0, kStorable, "ERROR creating cache input attribute\n"},
    {&N::zelCapture, "zelCapture", "cap", Kind::Bool, 0, kStorable, "ERROR creating capture input attribute\n"},
    {&N::glueAll, "glueAll", "glu", Kind::Bool, 1, kStorable, "ERROR creating glue all attribute\n"},
    // engine units per scene unit (SceneScale)
    {&N::scale, "scale", "sca", Kind::Double, 1.0, kStorable | kMin | kMax, "ERROR creating scale input attribute\n",
     nullptr, 0.001, 1000},
    // engine length / s^2; the default is its y component
    {&N::gravity, "gravity", "gra", Kind::Double3, -9.81, kStorable, "ERROR creating gravity input attribute\n"},
    // the host's time unit
    {&N::time, "time", "tm", Kind::Time, 1.0, 0, "ERROR creating time input attribute\n"},
    {&N::drivenTetMesh, "drivenTetMesh", "ite", Kind::Mesh, 0, kArray | kStorable | kDelete,
     "ERROR creating driven tet mesh input attribute\n"},
    {&N::drivenTetTransform, "drivenTetTransform", "itt", Kind::Matrix, 0, kArray | kStorable | kDelete,
     "ERROR creating driven tet transform input attribute\n"},
    {&N::drivenTetMaterials, "drivenTetMaterials", "itm", Kind::String, 0, kArray | kStorable | kDelete,
     "ERROR creating driven tet materials input attribute\n"},
    {&N::drivenTetStates, "drivenTetStates", "dts", Kind::String, 0, kArray | kStorable | kDelete,
     "ERROR creating driven tet states input attribute\n"},
    {&N::glueAllStrength, "glueAllStrength", "gas", Kind::Double, 0, kStorable | kMin,
     "ERROR creating glue all strength input attribute\n", nullptr, 0, 0},
    {&N::glueAllSpringConstant, "glueAllSpringConstant", "gasc", Kind::Double, 0.1, kStorable | kMin,
     "ERROR creating glue all spring constant input attribute\n", nullptr, 0, 0},
    {&N::glueAllDampeningCoeff, "glueAllDampeningCoeff", "gadc", Kind::Double, 0.05, kStorable | kMin,
     "ERROR creating glue all dampening coeff input attribute\n", nullptr, 0, 0},
    {&N::glueRegions, "glueRegions", "gre", Kind::Mesh, 0, kStorable | kArray | kDelete,
     "ERROR creating glue regions input attribute\n"},
    {&N::glueRegionTransforms, "glueRegionTransforms", "grt", Kind::Matrix, 0, kArray | kStorable | kDelete,
     "ERROR creating glue region transforms input attribute\n"},
    {&N::glueStrength, "glueStrength", "gst", Kind::Double, 0, kStorable | kDelete,
     "ERROR creating glue region strength input attribute\n"},
    {&N::glueSpringConstant, "glueSpringConstant", "gsc", Kind::Double, 0, kStorable | kDelete,
     "ERROR creating glue region spring constant input attribute\n"},
    {&N::glueDampeningCoeff, "glueDampeningCoeff", "gdc", Kind::Double, 0, kStorable | kDelete,
     "ERROR creating glue region dampening coeff input attribute\n"},
    {&N::glueRegionParameters, "glueRegionParameters", "grp", Kind::NumericCompound, 0, kArray | kStorable | kDelete,
     "ERROR creating glue region parameters input attribute\n"},
    {&N::glueRegionGroups, "glueRegionGroups", "grg", Kind::Int, 0, kArray | kStorable | kDelete,
     "ERROR creating glue region groups input attribute\n"},
    {&N::cachePathname, "cachePathname", "cpn", Kind::String, 0, kStorable,
     "ERROR creating cache pathname input attribute\n"},
    {&N::enableCacheTweaks, "enableCacheTweaks", "ect", Kind::Bool, 0, kStorable,
     "ERROR creating enable cache tweaks input attribute\n"},
    // s
    {&N::cacheSettling, "cacheSettling", "csg", Kind::Double, 0, kStorable | kMin,
     "ERROR creating cache settling input attribute\n", nullptr, 0, 0},
    // s
    {&N::cacheCutOff, "cacheCutOff", "cco", Kind::Double, 0, kStorable | kMin,
     "ERROR creating cache cut off input attribute\n", nullptr, 0, 0},
    // s
    {&N::cacheOffset, "cacheOffset", "cof", Kind::Double, 0, kStorable,
     "ERROR creating cache offset input attribute\n"},
    {&N::disable, "disable", "dis", Kind::Bool, 0, kStorable | kKeyable, "ERROR creating disable input attribute\n"},
    {&N::inputForce, "inputForce", "ifo", Kind::VectorArray, 0, kNotStorable | kArray | kDelete,
     "ERROR creating input force attribute\n"},
    {&N::forceFieldGroups, "forceFieldGroups", "ffg", Kind::Int, 0, kNotStorable | kArray | kDelete,
     "ERROR creating force field groups input attribute\n"},
    {&N::materialRegionsMaterials, "materialRegionsMaterials", "mrm", Kind::String, 0, kNotStorable | kArray | kDelete,
     "ERROR creating materialRegionsMaterials input attribute\n"},
    {&N::materialRegionsIndices, "materialRegionsIndices", "mri", Kind::IntArray, 0, kNotStorable | kArray | kDelete,
     "Error creating tet material region indices attribute\n"},
    // tetrahedron corners in scene units, then their flags
    {&N::outputTetNodes, "outputTetNodes", "otn", Kind::DoubleArray, 0, kArray | kNotStorable | kDelete,
     "ERROR creating tet mesh output attribute\n"},
    // scene units
    {&N::fieldPositions, "fieldPositions", "fpo", Kind::VectorArray, 0, 0,
     "ERROR creating field positions attribute\n"},
    // engine length / s
    {&N::fieldVelocities, "fieldVelocities", "fve", Kind::VectorArray, 0, 0,
     "ERROR creating field velocities attribute\n"},
    // engine mass: density times engine volume
    {&N::fieldMasses, "fieldMasses", "fma", Kind::DoubleArray, 0, 0, "ERROR creating field masses attribute\n"},
    // s
    {&N::fieldDeltaTime, "fieldDeltaTime", "fdt", Kind::TimeSeconds, 1.0 / 24.0, 0,
     "ERROR creating filed delta time output attribute\n"},
    {&N::outputForceFieldData, "outputForceFieldData", "fd", Kind::Compound, 0, kArray | kNotStorable | kDelete,
     nullptr},
};
// 37 is the 30 top-level attributes plus 3 glue children and 4 field children. The check catches a
// lost or extra row, but not a wrong order, which would hand a compound null children.
static_assert(sizeof(kAttrs) / sizeof(kAttrs[0]) == 37);

// One addAttribute() call. The row keeps the address of the static handle rather than the handle
// itself, because the table exists before initialize() has created anything; a copied handle would
// be null.
struct AddSpec {
    MObject* attr;
    const char* error;
};

// Addition order of the 30 top-level attributes; the compounds bring their children.
const AddSpec kAddOrder[] = {
    {&N::subStep, "ERROR adding subStep attribute\n"},
    {&N::zelCache, "ERROR adding cacheOn attribute\n"},
    {&N::zelCapture, "ERROR adding captureOn attribute\n"},
    {&N::time, "ERROR adding time attribute\n"},
    {&N::drivenTetMesh, "ERROR adding driven tet mesh input attribute\n"},
    {&N::drivenTetTransform, "ERROR adding driven tet transform input attribute\n"},
    {&N::drivenTetMaterials, "ERROR adding driven tet materials input attribute\n"},
    {&N::drivenTetStates, "ERROR adding driven tet states input attribute\n"},
    {&N::outputTetNodes, "ERROR adding tet mesh output attribute\n"},
    {&N::glueAll, "ERROR adding glue all input attribute\n"},
    {&N::scale, "ERROR adding scale input attribute\n"},
    {&N::gravity, "ERROR gravity input attribute\n"},
    {&N::glueAllStrength, "ERROR adding glue all strength input attribute\n"},
    {&N::glueAllSpringConstant, "ERROR adding glue all spring constant input attribute\n"},
    {&N::glueAllDampeningCoeff, "ERROR adding glue all dampening coeff input attribute\n"},
    {&N::glueRegions, "ERROR adding glue regions input attribute\n"},
    {&N::glueRegionTransforms, "ERROR adding glue region transforms input attribute\n"},
    {&N::glueRegionParameters, "ERROR adding glue region parameters input attribute\n"},
    {&N::glueRegionGroups, "ERROR adding glue region groups input attribute\n"},
    {&N::cachePathname, "ERROR adding cache pathname input attribute\n"},
    {&N::enableCacheTweaks, "ERROR adding enable cache tweaks attribute\n"},
    {&N::cacheSettling, "ERROR adding cache settling attribute\n"},
    {&N::cacheCutOff, "ERROR adding cache cut off attribute\n"},
    {&N::cacheOffset, "ERROR adding cache offset attribute\n"},
    {&N::disable, "ERROR adding disable attribute\n"},
    {&N::outputForceFieldData, "ERROR adding output force field dataBlock attribute\n"},
    {&N::inputForce, "ERROR adding input force attribute\n"},
    {&N::forceFieldGroups, "ERROR adding force field groups attribute\n"},
    {&N::materialRegionsMaterials, "ERROR adding material regions materials attribute\n"},
    {&N::materialRegionsIndices, "ERROR adding material regions indices attribute\n"},
};
// Must stay equal to the creation count less the 7 compound children. A new top-level attribute
// needs a row in both tables, and a new child only in the creation table.
static_assert(sizeof(kAddOrder) / sizeof(kAddOrder[0]) == 30);

// One attributeAffects() call: when the source changes, the host marks the affected output dirty.
// An input that feeds both outputs, such as time, needs two rows.
struct Relation {
    MObject* source;
    MObject* affected;
};

// Declaration order. subStep, zelCapture, cachePathname and the three playback tweaks affect
// no output: a change to them takes effect at the next evaluation something else triggers.
const Relation kRelations[] = {
    {&N::zelCache, &N::outputTetNodes},
    {&N::time, &N::outputTetNodes},
    {&N::drivenTetMesh, &N::outputTetNodes},
    {&N::drivenTetTransform, &N::outputTetNodes},
    {&N::drivenTetMaterials, &N::outputTetNodes},
    {&N::drivenTetStates, &N::outputTetNodes},
    {&N::glueAll, &N::outputTetNodes},
    {&N::scale, &N::outputTetNodes},
    {&N::gravity, &N::outputTetNodes},
    {&N::glueAllStrength, &N::outputTetNodes},
    {&N::glueAllSpringConstant, &N::outputTetNodes},
    {&N::glueAllDampeningCoeff, &N::outputTetNodes},
    {&N::glueRegions, &N::outputTetNodes},
    {&N::glueRegionTransforms, &N::outputTetNodes},
    {&N::glueRegionParameters, &N::outputTetNodes},
    {&N::glueRegionGroups, &N::outputTetNodes},
    {&N::enableCacheTweaks, &N::outputTetNodes},
    {&N::disable, &N::outputTetNodes},
    {&N::inputForce, &N::outputTetNodes},
    {&N::time, &N::outputForceFieldData},
    {&N::drivenTetMesh, &N::outputForceFieldData},
    {&N::drivenTetTransform, &N::outputForceFieldData},
    {&N::drivenTetMaterials, &N::outputForceFieldData},
    {&N::drivenTetStates, &N::outputForceFieldData},
    {&N::glueAll, &N::outputForceFieldData},
    {&N::scale, &N::outputForceFieldData},
    {&N::disable, &N::outputForceFieldData},
    {&N::forceFieldGroups, &N::outputForceFieldData},
    {&N::materialRegionsMaterials, &N::outputTetNodes},
    {&N::materialRegionsIndices, &N::outputTetNodes},
};

// Builds the attribute for one table row and reports through s, which the caller checks before it
// touches the result. Only kinds needing a particular function set or existing children are
// handled here; the others go to createPlainAttribute().
MObject createAttr(const AttrSpec& a, MStatus& s) {
    switch (a.kind) {
    case Kind::Double3: {
        MFnNumericAttribute fn;
        MObject o = fn.create(a.longName, a.shortName, MFnNumericData::k3Double, 0.0, &s);
        // The single default of the row goes to the y component, so gravity's -9.81 becomes (0,
        // -9.81, 0). It is set only after a successful creation, since otherwise the function set
        // has no attribute to work on.
        if (s == MStatus::kSuccess) fn.setDefault(0.0, a.defaultValue, 0.0);
        return o;
    }
    case Kind::Time: {
        MFnUnitAttribute fn;
        // The default is a bare number counted in time units, so 1.0 is not one second here. The
        // next case wraps its default in an MTime to fix the unit.
        return fn.create(a.longName, a.shortName, MFnUnitAttribute::kTime, a.defaultValue, &s);
    }
    case Kind::TimeSeconds: {
        MFnUnitAttribute fn;
        // With the explicit unit, the 1/24 default of fieldDeltaTime stays about 0.0417 seconds
        // whatever frame rate the scene uses.
        return fn.create(a.longName, a.shortName, MTime(a.defaultValue, MTime::kSeconds), &s);
    }
    case Kind::NumericCompound: {
        MFnNumericAttribute fn;
        // Reads the three static child handles, so their rows have to be processed earlier in the
        // creation loop than the glueRegionParameters row.
        return fn.create(a.longName, a.shortName, N::glueStrength, N::glueSpringConstant, N::glueDampeningCoeff, &s);
    }
    case Kind::Compound: {
        // The host's answers for the force-field output and its children are not examined:
        // the output is optional for the simulation itself.
        MFnCompoundAttribute fn;
        // The children keep the order in which they are added below. All four handles must already
        // be filled by earlier rows.
        MObject o = fn.create(a.longName, a.shortName);
        fn.addChild(N::fieldPositions);
        fn.addChild(N::fieldVelocities);
        fn.addChild(N::fieldMasses);
        fn.addChild(N::fieldDeltaTime);
        // Reporting success unconditionally is what allows this row to carry a null error text. A
        // failure to add the compound to the node is still caught later, by the addition loop.
        s = MStatus::kSuccess;
        return o;
    }
    default:
        return createPlainAttribute(a.kind, a.longName, a.shortName, a.defaultValue, s);
    }
}

// Call only after the row's handle has been filled, because it is read through a.attr. The flags
// decide which limits count: subStep's row carries a maximum of 0, but without kMax that value is
// ignored and only the minimum of 1 applies.
void setLimitsAndFlags(const AttrSpec& a) {
    if (a.flags & (kMin | kMax)) {
        // The numeric function set is attached only for rows with a limit, since string, mesh and
        // matrix attributes are not numeric and would not accept it.
        MFnNumericAttribute fn(*a.attr);
        if (a.flags & kMin) fn.setMin(a.minValue);
        if (a.flags & kMax) fn.setMax(a.maxValue);
    }
    applyAttributeFlags(*a.attr, a.flags);
}

// True for the attribute itself, its elements and any plug below it (compound children).
bool plugOf(const MPlug& plug, const MObject& attr) {
    // An array element reports the array's own attribute, so outputTetNodes[3] matches at the
    // first step. A plug on fieldMasses fails the first comparison, climbs to outputForceFieldData
    // and matches there. A top-level attribute has a null parent, which ends the loop.
    MObject a = plug.attribute();
    while (!a.isNull()) {
        if (a == attr) return true;
        a = MFnAttribute(a).parent();
    }
    return false;
}

} // namespace

ZelSceneNode::ZelSceneNode() {
    // Process-wide; every new node installs it again so it is in place whatever ran before.
    setAssertHandler(engineAssertHandler, nullptr, nullptr, nullptr);
}

// resetSimulation() comes first because it needs the engine scene pointer and walks engineObjects
// and materialIds; the containers are emptied only afterwards.
ZelSceneNode::~ZelSceneNode() {
    resetSimulation();
    delete cache;
    cache = nullptr;
    engineObjects.clear();
    materialIds.clear();
    tetRecords.clear();
    drivenFlags.clear();
}

// The host receives a raw pointer and takes over the node's lifetime.
void* ZelSceneNode::creator() { return new ZelSceneNode(); }

// The three loops depend on each other: adding needs handles filled by the first, and
// attributeAffects() needs both attributes already on the node type. The first failed creation or
// addition ends the registration with kFailure.
MStatus ZelSceneNode::initialize() {
    MGlobal::displayInfo("Material Region Version");
    for (const AttrSpec& a : kAttrs) {
        MStatus s;
        *a.attr = createAttr(a, s);
        // Checked before limits and flags are applied, as these need a valid attribute. Stopping
        // here also keeps a compound from being built on a child that could not be created.
        if (s != MStatus::kSuccess) return reportFailure(a.createError, s);
        setLimitsAndFlags(a);
    }
    for (const AddSpec& a : kAddOrder) {
        MStatus s = addAttribute(*a.attr);
        if (s != MStatus::kSuccess) return reportFailure(a.error, s);
    }
    // The outputs appear only on the affected side, so the declared dependencies cannot form a
    // cycle.
    for (const Relation& r : kRelations) attributeAffects(*r.source, *r.affected);
    return MStatus::kSuccess;
}

// Prints the text together with the host's own message for the status, then returns the general
// kFailure, so the specific code survives only in the printed line.
MStatus ZelSceneNode::reportFailure(const char* text, MStatus status) {
    status.perror(text);
    return MStatus::kFailure;
}

// Called at the head of each compute rather than from the constructor, so creating a node does not
// itself request the engine root.
void ZelSceneNode::initEngine() { initEngineRoot(); }

// In the application an exception leaving compute ends the session: whatever the cache or the
// evaluation throws is reported here with its cause and the cache file, and the frame fails.
MStatus ZelSceneNode::compute(const MPlug& plug, MDataBlock& block) {
    // Engine startup lies inside the try block too, so a failure there is reported like one from
    // the evaluation itself.
    try {
        initEngine();
        // Children of the compound count as the compound, so asking for fieldVelocities of one
        // element also lands here. The original plug is passed on, leaving the callee to see which
        // element was requested.
        if (plugOf(plug, outputForceFieldData)) return computeForceFieldData(plug, block);
        if (plugOf(plug, outputTetNodes)) return computeTetNodes(plug, block);
        // Tells the host that this node does not compute the plug, which then falls to the base
        // class handling; it is not an evaluation error and prints nothing.
        return MStatus::kUnknownParameter;
    } catch (...) {
        // The cause is fetched inside the handler, while the exception is still the current one.
        // Moving this call behind the catch block would leave nothing to ask about.
        MString text =
            MString("ZEL: Scene node '") + name() + "' cannot evaluate the frame: " + currentFailureCause().c_str();
        // The node may be running without a cache, so the file name is appended only when there is
        // one.
        if (cache) text += MString(" (cache file '") + wideToUtf8(cache->path()).c_str() + "')";
        MGlobal::displayError(text);
        return MStatus::kFailure;
    }
}

// Returns the node to the state of having no engine scene, while keeping the number of object
// slots and the sizes of the material lists. Calling it again is harmless: the scene pointer is
// null by then, and the slots are merely cleared once more.
void ZelSceneNode::resetSimulation() {
    if (engineRoot && engineScene) engineRoot->DestroyScene(engineScene);
    // Capture mode belongs to the engine root, not to one scene. The count is read after this
    // node's scene is gone: if that was the last one it is 0 and capture ends, but if another
    // scene remains it is at least 1 and capture continues.
    if (engineRoot && engineRoot->GetNumScenes() == 0) engineRoot->SetCaptureMode(0, nullptr);
    engineScene = nullptr;
    for (size_t i = 0; i < engineObjects.size(); ++i) {
        // The slot is only emptied, not released individually. The pointers must not outlive the
        // scene destroyed above.
        engineObjects[i] = nullptr;
        // There may be fewer material lists than object slots, hence the index check. Filling with
        // 0 resets the ids but keeps each list's length.
        if (i < materialIds.size()) std::fill(materialIds[i].begin(), materialIds[i].end(), 0);
    }
}

// Takes ownership of newCache; null simply drops the present cache.
void ZelSceneNode::setCache(SceneCache* newCache) {
    // Passing the cache already held must not delete it, or the assignment below would store a
    // dangling pointer.
    if (cache != newCache) delete cache;
    cache = newCache;
    // What was learned by comparing the cache with the scene is forgotten even when the same
    // pointer is set again, so handing back the current cache starts that bookkeeping afresh.
    cacheCompared = false;
    cacheOfAnotherScene = false;
    recordedMaterials.clear();
}
