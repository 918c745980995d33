/*
 * Registers the node's attributes and computes four of its outputs: two material lists, the
 * object's state as XML text and one flag word a tetrahedron. Three tables drive the registration:
 * initialize() creates the attributes from the first, adds them in the order of the second and
 * declares from the third which input dirties which output. Afterwards Maya asks for one output
 * plug at a time and compute() passes it to that output's method. The methods here read their
 * inputs from the data block, write the output and mark the plug clean last, so an error return
 * leaves it unmarked.
 */
#include "ZelObjectNode.h"

#include "nodeAttributes.h"

#include "TetNodesData.h"
#include "objectNodeHelpers.h"
#include "xmlRecords.h"

#include <maya/MArrayDataHandle.h>
#include <maya/MDataHandle.h>
#include <maya/MDoubleArray.h>
#include <maya/MFnDoubleArrayData.h>
#include <maya/MFnIntArrayData.h>
#include <maya/MFnMatrixAttribute.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnStringData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>

#include <algorithm>
#include <string>
#include <vector>

// Maya binary scene files identify a node's type by this number, so changing it would keep saved
// nodes from being recognised.
MTypeId ZelObjectNode::id(0x10D481);
// The rest mesh has the widest reach of the inputs: a change dirties the driven mesh, both
// surfaces, the flag words and the material indices, but neither the state text nor the two
// material lists.
MObject ZelObjectNode::modelTetMesh;
// Dirties the driven mesh and the material indices only; the surfaces and the flag words do not
// depend on it.
MObject ZelObjectNode::modelTetMeshTransform;
// Changes with the scene node's output. It dirties both surfaces and the flag words, while the
// material indices stay valid because they depend on the rest mesh and the regions alone.
MObject ZelObjectNode::tetNodes;
MObject ZelObjectNode::physicalMaterials;
MObject ZelObjectNode::preparedMeshes;
MObject ZelObjectNode::preparedFlags;
MObject ZelObjectNode::zelPassive;
MObject ZelObjectNode::showInnerFaces;
MObject ZelObjectNode::startSplintered;
MObject ZelObjectNode::disable;
// This and internalCollision are the only two attributes created with default 1, so a new node has
// both switched on.
MObject ZelObjectNode::selfCollision;
MObject ZelObjectNode::internalCollision;
MObject ZelObjectNode::disconnectedTets;
MObject ZelObjectNode::drivenRegions;
MObject ZelObjectNode::drivenRegionTransforms;
MObject ZelObjectNode::materialRegions;
MObject ZelObjectNode::materialRegionsTransforms;
// This and forceFieldGroups are integer arrays that end up in the state text; groupNumbers() reads
// them by position, so the element index carries no meaning there.
MObject ZelObjectNode::glueRegionGroups;
MObject ZelObjectNode::forceFieldGroups;
MObject ZelObjectNode::materialRegionsMaterials;
// From here on the handles are outputs and caches. Their rows in kAttrs carry kNotStorable, so a
// value must be obtainable again from the inputs.
MObject ZelObjectNode::outputDrivenTetMesh;
MObject ZelObjectNode::outputPhysicalMaterials;
MObject ZelObjectNode::outputTetSurface;
MObject ZelObjectNode::outputSurface;
MObject ZelObjectNode::outputState;
MObject ZelObjectNode::outputTetFlags;
MObject ZelObjectNode::outputTetMaterialIndices;
MObject ZelObjectNode::outputRegionMaterials;
// The ten handles from here to tets2Cache have no row in kRelations and no branch in compute(). A
// change of an input therefore does not dirty them, and a request to compute one ends in
// kUnknownParameter.
MObject ZelObjectNode::baryCoords;
MObject ZelObjectNode::nbaryCoords;
MObject ZelObjectNode::baryCoords2;
MObject ZelObjectNode::nbaryCoords2;
MObject ZelObjectNode::faceListCache;
MObject ZelObjectNode::faceVerticesCache;
MObject ZelObjectNode::flags1Cache;
MObject ZelObjectNode::flags2Cache;
MObject ZelObjectNode::tets1Cache;
MObject ZelObjectNode::tets2Cache;

namespace {

using N = ZelObjectNode;

using Kind = AttrKind;

using namespace nodeAttr;

// Creation order; flags are set right after each creation.
const AttrSpec kAttrs[] = {
    {&N::modelTetMesh, "modelTetMesh", "mtm", Kind::Mesh, 0, kReset, "ERROR creating model tet mesh input attribute\n",
     "ERROR adding model tet mesh input attribute\n"},
    {&N::modelTetMeshTransform, "modelTetMeshTransform", "mtt", Kind::Matrix, 0, kReset,
     "ERROR creating model tet mesh transform input attribute\n",
     "ERROR adding model tet mesh transform input attribute\n"},
    // tetrahedron corners in scene units, then their flags (the scene node's outputTetNodes)
    {&N::tetNodes, "tetNodes", "tns", Kind::DoubleArray, 0, kReset, "ERROR creating tet nodes input attribute\n",
     "ERROR adding tetNodes input attribute\n"},
    {&N::physicalMaterials, "physicalMaterials", "pma", Kind::String, 0, kArray | kDelete,
     "ERROR creating physical material input attribute\n", "ERROR adding physicalMaterials input attribute\n"},
    {&N::preparedMeshes, "preparedMeshes", "pme", Kind::Mesh, 0, kReset,
     "ERROR creating prepared meshes input attribute\n", "ERROR adding preparedMeshes input attribute\n"},
    {&N::preparedFlags, "preparedFlags", "pmf", Kind::IntArray, 0, kReset,
     "ERROR creating prepared mesh flags input attribute\n", "ERROR adding preparedFlags input attribute\n"},
    {&N::zelPassive, "zelPassive", "dpv", Kind::Bool, 0, kKeyable, "ERROR creating zel passive input attribute\n",
     "ERROR adding driveAll attribute\n"},
    {&N::showInnerFaces, "showInnerFaces", "sif", Kind::Bool, 0, 0, "ERROR creating show inner faces input attribute\n",
     "ERROR adding showInnerFaces attribute\n"},
    {&N::startSplintered, "startSplintered", "sts", Kind::Bool, 0, 0,
     "ERROR creating start splintered input attribute\n", "ERROR adding startSplintered attribute\n"},
    {&N::disable, "disable", "dis", Kind::Bool, 0, kKeyable, "ERROR creating disable attribute\n",
     "ERROR adding disable attribute\n"},
    {&N::selfCollision, "selfCollision", "scl", Kind::Bool, 1, kKeyable, "ERROR creating self collision attribute\n",
     "ERROR adding self collision attribute\n"},
    {&N::internalCollision, "internalCollision", "icl", Kind::Bool, 1, kKeyable,
     "ERROR creating internal collision attribute\n", "ERROR adding internal collision attribute\n"},
    {&N::disconnectedTets, "disconnectedTets", "dts", Kind::Bool, 0, kNotKeyable,
     "ERROR creating detatch tets attribute\n", "ERROR adding detatch tets attribute\n"},
    {&N::drivenRegions, "drivenRegions", "dre", Kind::Mesh, 0, kArray | kDelete,
     "ERROR creating driven regions input attribute\n", "ERROR adding drivenRegions attribute\n"},
    {&N::drivenRegionTransforms, "drivenRegionTransforms", "drt", Kind::Matrix, 0, kArray | kDelete,
     "ERROR creating driven region transforms input attribute\n", "ERROR adding drivenRegionTransforms attribute\n"},
    {&N::materialRegions, "materialRegions", "mre", Kind::Mesh, 0, kArray | kDelete,
     "ERROR creating material regions input attribute\n", "ERROR adding materialRegions attribute\n"},
    {&N::materialRegionsTransforms, "materialRegionsTransforms", "mrt", Kind::Matrix, 0, kArray | kDelete,
     "ERROR creating material region transforms input attribute\n",
     "ERROR adding materialRegionTransforms attribute\n"},
    {&N::glueRegionGroups, "glueRegionGroups", "grg", Kind::Int, 0, kArray | kNotReadable | kIndexFree | kDelete,
     "ERROR creating glue region ids attribute\n", "ERROR adding glue region ids attribute\n"},
    {&N::forceFieldGroups, "forceFieldGroups", "ffg", Kind::Int, 0, kArray | kNotReadable | kIndexFree | kDelete,
     "ERROR creating force field ids attribute\n", "ERROR adding force field ids attribute\n"},
    {&N::materialRegionsMaterials, "materialRegionsMaterials", "rmm", Kind::String, 0, kArray | kDelete,
     "ERROR creating material regions materials attribute\n",
     "ERROR adding material region materials input attribute\n"},
    {&N::outputDrivenTetMesh, "outputDrivenTetMesh", "oit", Kind::Mesh, 0, kNotStorable,
     "ERROR creating driven tet mesh output attribute\n", "ERROR adding driven tet mesh output attribute\n"},
    {&N::outputPhysicalMaterials, "outputPhysicalMaterials", "opm", Kind::String, 0, kNotStorable,
     "ERROR creating physical materials output attribute\n", "ERROR adding physical materials output attribute\n"},
    {&N::outputTetSurface, "outputTetSurface", "ote", Kind::Mesh, 0, kNotStorable,
     "ERROR creating tet surface output attribute\n", "ERROR adding tet mesh surface output attribute\n"},
    {&N::outputSurface, "outputSurface", "osu", Kind::Mesh, 0, kNotStorable,
     "ERROR creating surface output attribute\n", "ERROR adding surface output attribute\n"},
    {&N::outputState, "outputState", "ost", Kind::String, 0, kNotStorable,
     "ERROR creating xml string output attribute\n", "ERROR adding xml string output attribute\n"},
    {&N::outputTetFlags, "outputTetFlags", "tfl", Kind::IntArray, 0, kNotStorable,
     "Error creating tet flags attribute\n", "ERROR adding tet flags output attribute\n"},
    {&N::outputTetMaterialIndices, "outputTetMaterialIndices", "tmi", Kind::IntArray, 0, kNotStorable,
     "Error creating tet material indices attribute\n", "ERROR adding outputTetMaterialIndices output attribute\n"},
    {&N::baryCoords, "baryCoords", "bcs", Kind::DoubleArray, 0, kNotStorable, "ERROR creating baryCoords attribute\n",
     "ERROR adding baryCoords attribute\n"},
    {&N::nbaryCoords, "nbaryCoords", "nbc", Kind::DoubleArray, 0, kNotStorable,
     "ERROR creating nbaryCoords attribute\n", "ERROR adding nbaryCoords attribute\n"},
    {&N::baryCoords2, "baryCoords2", "bc2", Kind::DoubleArray, 0, kNotStorable,
     "ERROR creating baryCoords2 attribute\n", "ERROR adding baryCoords2 attribute\n"},
    {&N::nbaryCoords2, "nbaryCoords2", "nb2", Kind::DoubleArray, 0, kNotStorable,
     "ERROR creating nbaryCoords2 attribute\n", "ERROR adding nbaryCoords2 attribute\n"},
    {&N::faceListCache, "faceListCache", "flc", Kind::IntArray, 0, kNotStorable,
     "ERROR creating faceListCache attribute\n", "ERROR adding faceListCache attribute\n"},
    {&N::faceVerticesCache, "faceVerticesCache", "fvc", Kind::IntArray, 0, kNotStorable,
     "ERROR creating faceVerticesCache attribute\n", "ERROR adding faceVerticesCache attribute\n"},
    {&N::flags1Cache, "flags1Cache", "f1c", Kind::IntArray, 0, kNotStorable, "ERROR creating flags1Cache attribute\n",
     "ERROR adding flags1Cache attribute\n"},
    {&N::flags2Cache, "flags2Cache", "f2c", Kind::IntArray, 0, kNotStorable, "ERROR creating flags2Cache attribute\n",
     "ERROR adding flags2Cache attribute\n"},
    {&N::tets1Cache, "tets1Cache", "t1c", Kind::IntArray, 0, kNotStorable, "ERROR creating tets1Cache attribute\n",
     "ERROR adding tets1Cache attribute\n"},
    {&N::tets2Cache, "tets2Cache", "t2c", Kind::IntArray, 0, kNotStorable, "ERROR creating tets2Cache attribute\n",
     "ERROR adding tets2Cache attribute\n"},
    {&N::outputRegionMaterials, "outputRegionMaterials", "orm", Kind::String, 0, kNotStorable,
     "ERROR creating outputRegionMaterials attribute\n", "ERROR adding outputRegionMaterials attribute\n"},
};
// A new attribute needs a static handle, a row in kAttrs, an entry in kAddOrder and a higher
// number in both assertions. An output also needs its rows in kRelations and a branch in
// compute().
static_assert(sizeof(kAttrs) / sizeof(kAttrs[0]) == 38);

// Addition order.
MObject* const kAddOrder[] = {
    &N::outputTetMaterialIndices,
    &N::materialRegionsMaterials,
    &N::materialRegions,
    &N::materialRegionsTransforms,
    &N::modelTetMesh,
    &N::modelTetMeshTransform,
    &N::tetNodes,
    &N::physicalMaterials,
    &N::preparedMeshes,
    &N::preparedFlags,
    &N::outputDrivenTetMesh,
    &N::outputPhysicalMaterials,
    &N::outputTetSurface,
    &N::outputSurface,
    &N::outputTetFlags,
    &N::outputState,
    &N::baryCoords,
    &N::nbaryCoords,
    &N::baryCoords2,
    &N::nbaryCoords2,
    &N::faceListCache,
    &N::faceVerticesCache,
    &N::flags1Cache,
    &N::flags2Cache,
    &N::tets1Cache,
    &N::tets2Cache,
    &N::outputRegionMaterials,
    &N::zelPassive,
    &N::startSplintered,
    &N::showInnerFaces,
    &N::disable,
    &N::selfCollision,
    &N::internalCollision,
    &N::disconnectedTets,
    &N::drivenRegions,
    &N::drivenRegionTransforms,
    &N::glueRegionGroups,
    &N::forceFieldGroups,
};
// The equal counts catch a forgotten entry but not a wrong one: one attribute listed twice and
// another left out would still give 38.
static_assert(sizeof(kAddOrder) / sizeof(kAddOrder[0]) == 38);

// One dependency for attributeAffects(). It holds the addresses of the static handles rather than
// their values, because the table exists before initialize() has filled the handles.
struct Relation {
    // The input whose change makes the affected output dirty.
    MObject* source;
    MObject* affected;
    // Shown when Maya refuses the dependency; initialize() then stops at this row.
    const char* error;
};

// Declaration order. The last two make a new rest mesh re-dirty the flag words and the
// tetrahedron surface, which both read it; without them those outputs kept the old
// tetrahedra's values until the scene's output changed.
const Relation kRelations[] = {
    {&N::modelTetMesh, &N::outputDrivenTetMesh, "ERROR having modelTetMesh affecting outputDrivenTetMesh"},
    {&N::modelTetMeshTransform, &N::outputDrivenTetMesh,
     "ERROR having modelTetMeshTransform affecting outputDrivenTetMesh"},
    {&N::physicalMaterials, &N::outputPhysicalMaterials,
     "ERROR having physicalMaterials affecting outputPhysicalMaterials"},
    {&N::tetNodes, &N::outputTetSurface, "ERROR having tetNodes affecting outputTetSurface"},
    {&N::tetNodes, &N::outputSurface, "ERROR having tetNodes affecting outputSurface"},
    {&N::showInnerFaces, &N::outputSurface, "ERROR having showInnerFaces affecting outputSurface"},
    {&N::preparedMeshes, &N::outputSurface, "ERROR having preparedMeshes affecting outputSurface"},
    {&N::preparedFlags, &N::outputSurface, "ERROR having preparedFlags affecting outputSurface"},
    {&N::modelTetMesh, &N::outputSurface, "ERROR having modelTetMesh affecting outputSurface"},
    {&N::zelPassive, &N::outputDrivenTetMesh, "ERROR having driveAll affecting outputDrivenTetMesh"},
    {&N::startSplintered, &N::outputSurface, "ERROR having startSplintered affecting outputSurface"},
    {&N::disable, &N::outputState, "ERROR having disable affecting outputState"},
    {&N::selfCollision, &N::outputState, "ERROR having selfCollision affecting outputState"},
    {&N::internalCollision, &N::outputState, "ERROR having internalCollision affecting outputState"},
    {&N::disconnectedTets, &N::outputTetSurface, "ERROR having disconnectedTets affecting outputTetSurface"},
    {&N::drivenRegions, &N::outputDrivenTetMesh, "ERROR having drivenRegions affecting outputDrivenTetMesh"},
    {&N::drivenRegionTransforms, &N::outputDrivenTetMesh,
     "ERROR having drivenRegionTransforms affecting outputDrivenTetMesh"},
    {&N::glueRegionGroups, &N::outputState, "ERROR having glueRegionGroups affecting outputState"},
    {&N::forceFieldGroups, &N::outputState, "ERROR having forceFieldGroups affecting outputState"},
    {&N::tetNodes, &N::outputTetFlags, "ERROR having tetNodes affecting outputTetFlags"},
    {&N::materialRegionsMaterials, &N::outputRegionMaterials,
     "ERROR having materialRegionsMaterials affecting outputRegionMaterials"},
    {&N::materialRegions, &N::outputTetMaterialIndices,
     "ERROR having materialRegions affecting outputTetMaterialIndices"},
    {&N::materialRegionsTransforms, &N::outputTetMaterialIndices,
     "ERROR having materialRegionsTransforms affecting outputTetMaterialIndices"},
    {&N::modelTetMeshTransform, &N::outputTetMaterialIndices,
     "ERROR having modelTetMeshTransform affecting outputTetMaterialIndices"},
    {&N::modelTetMesh, &N::outputTetMaterialIndices, "ERROR having modelTetMesh affecting outputTetMaterialIndices"},
    {&N::modelTetMesh, &N::outputTetFlags, "ERROR having modelTetMesh affecting outputTetFlags"},
    {&N::modelTetMesh, &N::outputTetSurface, "ERROR having modelTetMesh affecting outputTetSurface"},
};

// Callers return the result directly, so whatever status showObjectNodeFailure() hands back
// becomes the result of initialize() or of the compute method.
MStatus show(const char* text, const MStatus& status) { return showObjectNodeFailure(text, status); }

// Makes the attribute without its flags; initialize() applies those once it has seen that s
// reports success. The one defaultValue column serves the number and switch kinds, and the mesh,
// matrix, string and array rows hold 0 there.
MObject createAttr(const AttrSpec& a, MStatus& s) {
    return createPlainAttribute(a.kind, a.longName, a.shortName, a.defaultValue, s);
}

// Finds a row by the address of the static handle, not by the handle's content, so the search does
// not depend on what Maya has stored in it. It is needed because kAddOrder is sorted differently
// from kAttrs and carries no error texts of its own.
const AttrSpec& specOf(const MObject* attr) {
    for (const AttrSpec& a : kAttrs)
        if (a.attr == attr) return a;
    // Reached only for a handle without a row. Each entry of kAddOrder has one, so this merely
    // gives the function a valid reference to return.
    return kAttrs[0];
}

// Text of the material-list output: the element texts back to back between the list tags.
MStatus materialList(MDataBlock& block, const MObject& input, bool tagsWhenEmpty, const char* inputError,
                     std::string& text) {
    MStatus s;
    // Asking for the array value makes Maya bring the connected sources up to date first, and that
    // can fail; text is still untouched when the error is returned.
    MArrayDataHandle h = block.inputArrayValue(input, &s);
    if (s != MStatus::kSuccess) return show(inputError, s);
    text.clear();
    // Counts the elements that exist, not the highest index: elements at 0 and 5 give 2.
    const unsigned count = h.elementCount();
    // An empty array has two possible results. Without tagsWhenEmpty the text is empty; with it
    // the code runs on and yields "<materialList></materialList>".
    if (count == 0 && !tagsWhenEmpty) return MStatus::kSuccess;
    text = "<materialList>";
    // The handle starts on the first existing element, so the value is read before next() moves
    // on. Elements "<a/>" and "<b/>" give "<materialList><a/><b/></materialList>".
    for (unsigned k = 0; k < count; ++k) {
        // The element text goes in unescaped, so it must already be well-formed XML. The temporary
        // string behind asChar() lives until the end of this statement, which is long enough for
        // the copy.
        text += h.inputValue().asString().asChar();
        // Stops when there is no further element, since another turn would append the same text
        // again. After the last element the loop would end in any case, and the closing tag is
        // still added.
        if (h.next() != MStatus::kSuccess) break;
    }
    text += "</materialList>";
    return MStatus::kSuccess;
}

// Writes the text only; marking the plug clean is left to the caller, which does it after this has
// succeeded.
MStatus setString(MDataBlock& block, const MObject& output, const std::string& text, const char* outputError) {
    MStatus s;
    MDataHandle out = block.outputValue(output, &s);
    if (s != MStatus::kSuccess) return show(outputError, s);
    // A string attribute holds a data object rather than plain characters, so a new one is created
    // around the text and given to the output.
    MFnStringData data;
    out.set(data.create(MString(text.c_str())));
    return MStatus::kSuccess;
}

// A material-list output: the list text of the input array, stored and marked clean.
MStatus writeMaterialList(const MPlug& plug, MDataBlock& block, const MObject& input, const MObject& output,
                          bool tagsWhenEmpty, const char* inputError, const char* outputError) {
    std::string text;
    MStatus s = materialList(block, input, tagsWhenEmpty, inputError, text);
    // On a failed read the output keeps its old text and the plug is not marked clean.
    if (s != MStatus::kSuccess) return s;
    s = setString(block, output, text, outputError);
    if (s != MStatus::kSuccess) return s;
    block.setClean(plug);
    return MStatus::kSuccess;
}

// Collects the values of the existing elements in array order and drops their indices: 7 at index
// 0 and 9 at index 3 give {7, 9}. Duplicates are kept, and an array without elements gives an
// empty vector.
std::vector<int> groupNumbers(MDataBlock& block, const MObject& attr) {
    std::vector<int> out;
    MArrayDataHandle h = block.inputArrayValue(attr);
    const unsigned count = h.elementCount();
    for (unsigned k = 0; k < count; ++k) {
        out.push_back(h.inputValue().asInt());
        // Leaves the loop when the handle cannot advance, so that no number is taken twice.
        if (h.next() != MStatus::kSuccess) break;
    }
    return out;
}

} // namespace

ZelObjectNode::~ZelObjectNode() = default;

// Maya calls this for a new node and owns the result; nothing on the plug-in's side may delete it.
void* ZelObjectNode::creator() { return new ZelObjectNode(); }

// The three passes must stay in this order: an attribute has to exist before it can be added, and
// both ends of a dependency must belong to the node before attributeAffects() accepts them. The
// first failure ends the registration with its own message, and later rows are not tried.
MStatus ZelObjectNode::initialize() {
    for (const AttrSpec& a : kAttrs) {
        MStatus s;
        *a.attr = createAttr(a, s);
        if (s != MStatus::kSuccess) return show(a.createError, s);
        // The flags are set before the attribute is added in the next pass, and only on an object
        // whose creation succeeded. Whether an attribute is an array is among them, and
        // materialList() and groupNumbers() depend on that.
        applyAttributeFlags(*a.attr, a.flags);
    }
    for (MObject* attr : kAddOrder) {
        MStatus s = addAttribute(*attr);
        if (s != MStatus::kSuccess) return show(specOf(attr).addError, s);
    }
    for (const Relation& r : kRelations) {
        // Maya calls compute() again only for outputs that have been dirtied, so an input read by
        // a compute method needs a row here; otherwise a change to it would leave the old result
        // standing.
        MStatus s = attributeAffects(*r.source, *r.affected);
        if (s != MStatus::kSuccess) return show(r.error, s);
    }
    return MStatus::kSuccess;
}

// Comparing a plug with a handle tests which attribute the plug belongs to. One call serves one
// output, so asking for the flag words does not also build the surfaces.
MStatus ZelObjectNode::compute(const MPlug& plug, MDataBlock& block) {
    if (plug == outputDrivenTetMesh) return computeDrivenTetMesh(plug, block);
    if (plug == outputPhysicalMaterials) return computePhysicalMaterials(plug, block);
    if (plug == outputRegionMaterials) return computeRegionMaterials(plug, block);
    if (plug == outputState) return computeState(plug, block);
    if (plug == outputTetSurface) return computeTetSurface(plug, block);
    if (plug == outputSurface) return computeSurface(plug, block);
    if (plug == outputTetFlags) return computeTetFlags(plug, block);
    if (plug == outputTetMaterialIndices) return computeTetMaterialIndices(plug, block);
    // Tells Maya that this class does not compute the plug, which differs from a failed
    // computation.
    return MStatus::kUnknownParameter;
}

// With no materials the result is an empty string without tags, unlike computeRegionMaterials().
MStatus ZelObjectNode::computePhysicalMaterials(const MPlug& plug, MDataBlock& block) {
    return writeMaterialList(plug, block, physicalMaterials, outputPhysicalMaterials, false,
                             "Error input physical materials handle\n", "Error output physical materials handle\n");
}

// Passes true for tagsWhenEmpty, so a reader of this output finds a list element even when there
// are no region materials.
MStatus ZelObjectNode::computeRegionMaterials(const MPlug& plug, MDataBlock& block) {
    return writeMaterialList(plug, block, materialRegionsMaterials, outputRegionMaterials, true,
                             "Error input region materials handle\n", "Error region materials handle\n");
}

// Gathers three switches and two number lists and lets writeObjectStateXml() turn them into one
// string. It reads no mesh and no tetrahedron data, so it stays valid while the simulated shape
// changes.
MStatus ZelObjectNode::computeState(const MPlug& plug, MDataBlock& block) {
    ObjectFlags flags;
    flags.disabled = block.inputValue(disable).asBool();
    flags.selfCollision = block.inputValue(selfCollision).asBool();
    flags.internalCollision = block.inputValue(internalCollision).asBool();
    // No attribute of this node feeds this flag, so the state text is written with it off.
    flags.kickStand = false;
    // Without any elements both lists are simply empty; the text is written all the same.
    const std::vector<int> glue = groupNumbers(block, glueRegionGroups);
    const std::vector<int> force = groupNumbers(block, forceFieldGroups);
    const std::string text = writeObjectStateXml(flags, glue, force);
    MStatus s = setString(block, outputState, text, "Error output xml state handle\n");
    if (s != MStatus::kSuccess) return s;
    block.setClean(plug);
    return MStatus::kSuccess;
}

// Builds one integer a tetrahedron by joining two sources: the face flags in the scene's state and
// the masks derived from the rest mesh. Both are indexed by tetrahedron number, so the state must
// list the tetrahedra in the order of the rest mesh.
MStatus ZelObjectNode::computeTetFlags(const MPlug& plug, MDataBlock& block) {
    MStatus s;
    MDataHandle meshHandle = block.inputValue(modelTetMesh, &s);
    if (s != MStatus::kSuccess) return show("Error driven tet mesh handle\n", s);

    // Comes before the rest mesh is read. When the helper returns true the request is finished:
    // the method reports success and neither reads tetNodes nor builds any words.
    if (passOnFailedMesh(block, plug, meshHandle.asMesh())) return MStatus::kSuccess;
    RestTets rest;
    std::vector<int> masks;
    // Fills rest and masks together. The loop below indexes masks by tetrahedron up to
    // rest.tetCount(), so it relies on one mask for each rest tetrahedron.
    if (!readRestTetsForOutput(block, plug, meshHandle.asMesh(), "ZEL: reverseAsPolyMesh() failed for outputTetFlags",
                               rest, &masks))
        return MStatus::kFailure;

    MDataHandle nodesHandle = block.inputValue(tetNodes, &s);
    if (s != MStatus::kSuccess) return show("Error tet nodes handle\n", s);
    MDataHandle out = block.outputValue(outputTetFlags, &s);
    if (s != MStatus::kSuccess) return show("Error tet flags handle\n", s);
    MFnDoubleArrayData nodesData(nodesHandle.data());
    const MDoubleArray state = nodesData.array();
    // The array's length is the only source for the number of tetrahedra in the state; the rest
    // mesh is counted separately and may disagree.
    const int stateTets = tetCountOfNodesData(state.length());
    // With no tetrahedra in the state the output keeps the value it had, yet the plug is still
    // marked clean below, so Maya does not ask again until an input changes.
    if (stateTets != 0) {
        // The smaller count keeps both reads in range. A state of 100 against a rest mesh of 80
        // gives 80 words, and so does a state of 80 against a rest mesh of 100.
        const int n = std::min(stateTets, rest.tetCount());
        MIntArray words(static_cast<unsigned>(n), 0);
        for (int i = 0; i < n; ++i) {
            // Takes the state's full count, not n: the position of a record is worked out for the
            // array as it was written, which may hold more tetrahedra than are used here.
            const TetStateRecord rec = readTetState(state.items().data(), stateTets, i);
            // A bit is set in the word when either source sets it: face flags 0x5 and mask 0x2
            // give 0x7. The mask is joined as unsigned bits and the result goes back to int for
            // Maya's array, so a reader should treat it as a bit pattern, not as a quantity.
            words[static_cast<unsigned>(i)] =
                static_cast<int>(rec.faceFlags | static_cast<uint32_t>(masks[static_cast<size_t>(i)]));
        }
        // The finished words are wrapped in a new data object and set in one step, so the output
        // never holds a half-filled array.
        MFnIntArrayData wordsData;
        out.set(wordsData.create(words));
    }
    block.setClean(plug);
    return MStatus::kSuccess;
}
