// The scene node's force-field and glue-region inputs, and the force-field output: the engine
// nodes of the objects that belong to each force-field group.
#include "ZelSceneNode.h"

#include "SceneCache.h"
#include "convexRegion.h"
#include "xmlRecords.h"

#include <maya/MArrayDataHandle.h>
#include <maya/MDoubleArray.h>
#include <maya/MFnDoubleArrayData.h>
#include <maya/MFnMesh.h>
#include <maya/MFnVectorArrayData.h>
#include <maya/MGlobal.h>
#include <maya/MTime.h>
#include <maya/MVectorArray.h>

#include <algorithm>
#include <string>

// Turns the node's glue-region and force-field plugs into plain records for the simulation, and
// reports the engine's nodes back to the force fields. The two list readers are called by
// simulateFrame before it updates any object, and the records they fill go into that frame's
// evaluation. An input handle that cannot be had is returned as a failure, while mismatched
// element counts only show a message and return success. computeForceFieldData simulates nothing:
// it reads engineScene, engineObjects, lastTime and cache as the frame evaluation last left them.
// Positions leave through the scene scale, which is why the scale has a reader of its own.
MStatus ZelSceneNode::readSceneScale(MDataBlock& block, SceneScale& out) {
    MStatus s;
    MDataHandle scaleValue = block.inputValue(scale, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error scale handle\n", s);
    // Reached only after a successful read, so on failure the caller's initial scale is still in
    // place.
    out = SceneScale(scaleValue.asDouble());
    return MStatus::kSuccess;
}

// Fills one region per connected mesh, pairing the four arrays by position. Only a missing handle
// is returned as a failure; the other problems are shown to the user and the frame goes on.
MStatus ZelSceneNode::readGlueRegions(MDataBlock& block, std::vector<GlueRegion>& regions, const SceneScale& scale) {
    MStatus s;
    MArrayDataHandle meshes = block.inputArrayValue(glueRegions, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error glue regions handle\n", s);
    MArrayDataHandle transforms = block.inputArrayValue(glueRegionTransforms, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error glue region transforms handle\n", s);
    MArrayDataHandle parameters = block.inputArrayValue(glueRegionParameters, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error glue region parameters handle\n", s);
    MArrayDataHandle groups = block.inputArrayValue(glueRegionGroups, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error glue region groups handle\n", s);

    const unsigned count = meshes.elementCount();
    // The tests run in order and the first hit wins: with 3 meshes, 2 transforms and 2 parameters,
    // only the transforms are reported.
    const char* mismatch =
        transforms.elementCount() != count   ? "ZEL: Number of glue regions and glue region transforms don't match"
        : parameters.elementCount() != count ? "ZEL: Number of glue regions and glue region settings don't match"
        : groups.elementCount() != count     ? "ZEL: Number of glue regions and glue region groups don't match"
                                             : nullptr;
    // Returning before the vector is touched leaves the caller's regions as they were, and success
    // lets the frame be simulated without these inputs.
    if (mismatch) {
        MGlobal::displayWarning(mismatch);
        return MStatus::kSuccess;
    }

    regions.assign(count, GlueRegion());
    for (unsigned i = 0; i < count; ++i) {
        // jumpToArrayElement counts existing elements, not plug indices: elements at indices 0 and
        // 5 are visited as i = 0 and 1. The four arrays are therefore matched by their order.
        bool ok = meshes.jumpToArrayElement(i) == MStatus::kSuccess &&
                  transforms.jumpToArrayElement(i) == MStatus::kSuccess &&
                  parameters.jumpToArrayElement(i) == MStatus::kSuccess &&
                  groups.jumpToArrayElement(i) == MStatus::kSuccess;
        MDataHandle meshValue, parameterValue, groupValue;
        // The comma keeps the read and its status check under one condition, so after the first
        // failure no later read runs and ok stays false.
        if (ok) meshValue = meshes.inputValue(&s), ok = s == MStatus::kSuccess;
        // The region's matrix is read with the others but does not enter the region: the
        // planes come from the mesh in world space.
        if (ok) transforms.inputValue(&s), ok = s == MStatus::kSuccess;
        if (ok) parameterValue = parameters.inputValue(&s), ok = s == MStatus::kSuccess;
        if (ok) groupValue = groups.inputValue(&s), ok = s == MStatus::kSuccess;
        // chosen: an element holding no mesh counts as unreadable; taken as a region without
        // planes it would glue everywhere.
        MFnMesh mesh;
        if (ok) ok = mesh.setObject(meshValue.asMesh()) == MStatus::kSuccess;
        if (!ok) {
            MGlobal::displayError("ZEL: inconsistency in connections regarding glue regions");
            break;
        }
        GlueRegion& region = regions[i];
        // The mesh supplies the geometry, with the scale applied there; the glue settings below
        // are copied as the user entered them.
        regionFromMesh(region, mesh, scale);
        region.strength = parameterValue.child(glueStrength).asDouble();
        region.springConstant = parameterValue.child(glueSpringConstant).asDouble();
        region.dampeningCoeff = parameterValue.child(glueDampeningCoeff).asDouble();
        region.groupId = groupValue.asInt();
    }
    return MStatus::kSuccess;
}

// Pairs each force-field group with the force array at the same position. As with the glue
// regions, a count mismatch is a warning and leaves the caller's list untouched.
MStatus ZelSceneNode::readForceFields(MDataBlock& block, std::vector<ForceField>& fields) {
    MStatus s;
    MArrayDataHandle groups = block.inputArrayValue(forceFieldGroups, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error force field groups handle\n", s);
    MArrayDataHandle forces = block.inputArrayValue(inputForce, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error input force handle\n", s);

    const unsigned count = groups.elementCount();
    if (forces.elementCount() != count) {
        MGlobal::displayWarning("ZEL: Number of force field groups and input forces don't match");
        return MStatus::kSuccess;
    }
    if (count == 0) return MStatus::kSuccess;

    // The list gets its full size before the loop, so an element that cannot be read ends the
    // filling without shortening it. With 3 fields and a failure at i = 1, field 0 is filled and
    // fields 1 and 2 stay default.
    fields.assign(count, ForceField());
    for (unsigned i = 0; i < count; ++i) {
        bool ok =
            forces.jumpToArrayElement(i) == MStatus::kSuccess && groups.jumpToArrayElement(i) == MStatus::kSuccess;
        MDataHandle forceValue, groupValue;
        if (ok) forceValue = forces.inputValue(&s), ok = s == MStatus::kSuccess;
        if (ok) groupValue = groups.inputValue(&s), ok = s == MStatus::kSuccess;
        if (!ok) {
            MGlobal::displayError("ZEL: inconsistency in connections regarding force fields");
            break;
        }
        fields[i].group = groupValue.asInt();
        fields[i].forces = MFnVectorArrayData(forceValue.data()).array();
    }
    return MStatus::kSuccess;
}

MStatus ZelSceneNode::computeForceFieldData(const MPlug& plug, MDataBlock& block) {
    MStatus s;
    MDataHandle timeValue = block.inputValue(time, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error time handle\n", s);
    // Seconds are the unit of lastTime and of the cache's frame times, so t can be compared with
    // both.
    const double t = timeValue.asTime().as(MTime::kSeconds);
    const bool caching = block.inputValue(zelCache).asBool();

    // Nothing is simulated while there is no scene or the frame is played from the cache.
    if (!engineScene || (caching && cache && cache->coversTime(t))) {
        // The outputs keep their previous values; marking the plug clean tells Maya that this
        // request has been answered.
        block.setClean(plug);
        return MStatus::kSuccess;
    }

    MArrayDataHandle out = block.outputArrayValue(outputForceFieldData, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error output force field dataBlock handle\n", s);
    MArrayDataHandle meshes = block.inputArrayValue(drivenTetMesh, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error driven tet mesh handle\n", s);
    MArrayDataHandle states = block.inputArrayValue(drivenTetStates, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error driven tet states handle\n", s);
    MArrayDataHandle groups = block.inputArrayValue(forceFieldGroups, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error force field groups handle\n", s);
    SceneScale sceneScale(1.0);
    s = readSceneScale(block, sceneScale);
    if (s != MStatus::kSuccess) return s;

    const unsigned meshCount = meshes.elementCount();
    // Meshes and states are both visited by position j below, which needs equal counts.
    if (states.elementCount() != meshCount) {
        block.setClean(plug);
        MGlobal::displayError("ZEL: SceneNode has a different number of driven TetMeshes and driven States");
        return MStatus::kSuccess;
    }

    // chosen: while no frame has been simulated yet (lastTime still DBL_MAX, as with disable on
    // from the start) the span is 0 rather than t - DBL_MAX, which no field could use.
    const double deltaTime = lastTime == DBL_MAX ? 0.0 : t - lastTime;

    const unsigned fieldCount = groups.elementCount();
    // Output element i belongs to the group at position i. An error inside the loop returns at
    // once, with the fields before i already written and the plug not marked clean.
    for (unsigned i = 0; i < fieldCount; ++i) {
        if (out.jumpToArrayElement(i) != MStatus::kSuccess)
            return reportFailure("Error jumping to field dataBlock element\n", MStatus::kFailure);
        MDataHandle element = out.outputValue(&s);
        if (s != MStatus::kSuccess) return reportFailure("Error getting field value compound\n", s);
        if (groups.jumpToArrayElement(i) != MStatus::kSuccess)
            return reportFailure("Error jumping to force field group element\n", MStatus::kFailure);
        MDataHandle groupValue = groups.inputValue(&s);
        if (s != MStatus::kSuccess) return reportFailure("Error setting force field group\n", s);
        const int group = groupValue.asInt();

        // The three arrays run in parallel: entry x of each describes the same node. They are
        // declared inside the loop so that every field starts empty.
        MVectorArray positions, velocities;
        MDoubleArray masses;
        for (unsigned j = 0; j < meshCount; ++j) {
            if (meshes.jumpToArrayElement(j) != MStatus::kSuccess)
                return reportFailure("Error jumping to driven tet mesh element\n", MStatus::kFailure);
            if (states.jumpToArrayElement(j) != MStatus::kSuccess)
                return reportFailure("Error jumping to driven states element\n", MStatus::kFailure);
            // engineObjects is indexed by plug index, not by position: with elements at 0 and 3, j
            // = 1 gives k = 3.
            const unsigned k = meshes.elementIndex();
            // A mesh connected since the last simulated frame may lie past the table's end or have
            // no engine object yet; it adds no nodes.
            if (k >= engineObjects.size() || !engineObjects[k]) continue;
            MDataHandle stateValue = states.inputValue(&s);
            if (s != MStatus::kSuccess) return reportFailure("Error getting drive states element\n", s);
            std::vector<int> fieldGroups;
            // Only the field groups are wanted here. A state that cannot be read drops this one
            // object, and the others still contribute.
            if (!readObjectState(stateValue.asString().asChar(), nullptr, nullptr, &fieldGroups)) {
                MGlobal::displayWarning(MString("ZEL: can't read sates for index ") + static_cast<int>(k));
                continue;
            }
            // An object may list several groups, and its nodes are then added to each matching
            // field.
            if (std::find(fieldGroups.begin(), fieldGroups.end(), group) == fieldGroups.end()) continue;
            Object* object = engineObjects[k];
            for (Node** n = object->NodesBegin(); n != object->NodesEnd(); ++n) {
                const Vec3& p = (*n)->GetPosition();
                const Vec3& v = (*n)->GetVelocity();
                positions.append(MVector(sceneScale.toScene(p.x), sceneScale.toScene(p.y), sceneScale.toScene(p.z)));
                velocities.append(MVector(v.x, v.y, v.z));
                masses.append((*n)->GetMass());
            }
        }

        MFnVectorArrayData positionData, velocityData;
        MFnDoubleArrayData massData;
        // A field whose group has no objects still gets arrays of length zero, which replace the
        // nodes of an earlier evaluation.
        element.child(fieldPositions).set(positionData.create(positions));
        element.child(fieldVelocities).set(velocityData.create(velocities));
        element.child(fieldMasses).set(massData.create(masses));
        element.child(fieldDeltaTime).set(MTime(deltaTime, MTime::kSeconds));
    }
    // One request computes every field, so the whole array is marked clean along with the plug
    // that was asked for.
    out.setAllClean();
    block.setClean(plug);
    return MStatus::kSuccess;
}
