// "ZELObject": the shape node of one simulated object. It gathers the object's rest
// tetrahedral mesh, materials, regions, flags and groups for the scene node, takes the
// simulated state back (tetNodes) and turns it into meshes and flag words.
//
// Every piece of state, the output surface's binding caches included, lives in its attributes;
// the data members record the messages already shown, so that a cause that persists from
// frame to frame (an object left in "Wait on Update") is reported once, until it goes away. Ownership: the host creates and deletes instances; the
// type id and the 38 attribute handles are static, filled by initialize() at registration.
// Threads: the host's evaluation thread only.
#pragma once

#include "OnceMessages.h"

#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPxComponentShape.h>
#include <maya/MStatus.h>
#include <maya/MTypeId.h>

class ZelObjectNode : public MPxComponentShape {
public:
    ZelObjectNode() = default;
    ~ZelObjectNode() override;

    MStatus compute(const MPlug& plug, MDataBlock& block) override;

    static void* creator();
    static MStatus initialize();

    static MTypeId id; // 0x10D481

    // Inputs.
    static MObject modelTetMesh;          // rest mesh, four triangles per tetrahedron
    static MObject modelTetMeshTransform; // its matrix
    static MObject tetNodes;              // simulated state (14 doubles per tetrahedron)
    static MObject physicalMaterials;     // array of material XML texts
    static MObject preparedMeshes;        // prepared render surface
    static MObject preparedFlags;         // its per-face-vertex tetrahedron words
    static MObject zelPassive, showInnerFaces, startSplintered, disable, selfCollision, internalCollision,
        disconnectedTets;                                      // booleans
    static MObject drivenRegions, drivenRegionTransforms;      // arrays of meshes and matrices
    static MObject materialRegions, materialRegionsTransforms; // arrays of meshes and matrices
    static MObject glueRegionGroups, forceFieldGroups;         // arrays of group numbers
    static MObject materialRegionsMaterials;                   // array of material XML texts
    // Outputs.
    static MObject outputDrivenTetMesh, outputPhysicalMaterials, outputTetSurface, outputSurface, outputState,
        outputTetFlags, outputTetMaterialIndices, outputRegionMaterials;
    // Binding caches of the output surface: in no dependency relation, never saved.
    static MObject baryCoords, nbaryCoords, baryCoords2, nbaryCoords2, faceListCache, faceVerticesCache, flags1Cache,
        flags2Cache, tets1Cache, tets2Cache;

private:
    MStatus computePhysicalMaterials(const MPlug& plug, MDataBlock& block);
    MStatus computeRegionMaterials(const MPlug& plug, MDataBlock& block);
    MStatus computeState(const MPlug& plug, MDataBlock& block);
    MStatus computeTetFlags(const MPlug& plug, MDataBlock& block);
    // Output surface (ZelObjectNodeSurface.cpp): binds the prepared render mesh to the rest
    // tetrahedra (kept in the binding-cache attributes) and skins it onto the simulated ones.
    MStatus computeSurface(const MPlug& plug, MDataBlock& block);
    // Outputs made from the rest mesh (ZelObjectNodeTetOutputs.cpp): the simulated tetrahedra
    // as triangles, the material region of every tetrahedron, the rest mesh with driven marks.
    MStatus computeTetSurface(const MPlug& plug, MDataBlock& block);
    MStatus computeTetMaterialIndices(const MPlug& plug, MDataBlock& block);
    MStatus computeDrivenTetMesh(const MPlug& plug, MDataBlock& block);

    OnceMessages surfaceShown;    // messages of computeSurface; cleared when the prepared mesh is read again
    OnceMessages drivenMeshShown; // messages of computeDrivenTetMesh; cleared when the copy works again
};
