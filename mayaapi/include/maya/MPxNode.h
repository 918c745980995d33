// Base class of plug-in dependency nodes. The host creates instances through the registered
// creator and deletes them through the virtual destructor when the node is deleted.
//
// addAttribute and attributeAffects apply to the type whose initialize is running.
// compute's default answer is kUnknownParameter ("not handled").
// Threads: main thread only.
#pragma once

#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

class OPENMAYA_EXPORT MPxNode {
public:
    enum Type {
        kDependNode = 0,
        kLocatorNode,
        kDeformerNode,
        kManipContainer,
        kSurfaceShape,
        kFieldNode,
        kEmitterNode,
        kSpringNode,
        kIkSolverNode,
        kHardwareShader,
        kHwShaderNode,
        kTransformNode,
        kObjectSet,
        kFluidEmitterNode,
        kImagePlaneNode,
        kParticleAttributeMapperNode,
        kCameraSetNode,
        kConstraintNode,
        kManipulatorNode,
        kMotionPathNode,
        kClientDeviceNode,
        kThreadedDeviceNode,
        kAssembly,
        kSkinCluster,
        kGeometryFilter,
        kBlendShape,
        kLast
    };

    MPxNode() = default;
    virtual ~MPxNode() = default;
    MPxNode(const MPxNode&) = delete;
    MPxNode& operator=(const MPxNode&) = delete;

    virtual MStatus compute(const MPlug& plug, MDataBlock& dataBlock);
    virtual void postConstructor() {}
    virtual Type type() const { return kDependNode; }

    MObject thisMObject() const;
    MString name() const;
    MTypeId typeId() const;
    MString typeName() const;

    static MStatus addAttribute(const MObject& attr);
    static MStatus attributeAffects(const MObject& whenChanges, const MObject& isAffected);
    static MStatus inheritAttributesFrom(const MString&) { return MStatus::kNotImplemented; }

    mayaapi::NodeRec* nodeRecord() const { return fRecord; }
    void attachRecord(mayaapi::NodeRec* rec) { fRecord = rec; }

private:
    mayaapi::NodeRec* fRecord = nullptr; // set by the host right after the creator returns
};
