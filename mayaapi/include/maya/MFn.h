// Function-set type tags of API objects. MObject::hasFn answers through the hierarchy kept by
// the runtime (a plug-in shape is also a plug-in dependency node; a mesh shape never is).
//
// Values of kTransform, kMesh and kPluginDependNode are fixed by the host; the others are this
// host's own numbering and must not be relied on.
#pragma once

class MFn {
public:
    enum Type {
        kInvalid = 0,
        kBase = 1,
        kNamedObject = 2,
        kDependencyNode = 4,
        kDagNode = 107,
        kTransform = 110,
        kShape = 248,
        kMesh = 296,
        kPluginDependNode = 450,
        kPluginShape = 451,
        kPluginNode = 452,
        kTime = 500,
        kShadingEngine = 501,
        kLambert = 502,
        kFileTexture = 503,
        kPlugin = 504,
        kAttribute = 510,
        kNumericAttribute = 511,
        kTypedAttribute = 512,
        kMatrixAttribute = 513,
        kUnitAttribute = 514,
        kEnumAttribute = 515,
        kCompoundAttribute = 516,
        kGenericAttribute = 517,
        kMessageAttribute = 518,
        kAttribute3Double = 519,
        kTimeAttribute = 520,
        kData = 600,
        kGeometryData = 601,
        kMeshData = 602,
        kStringData = 603,
        kIntArrayData = 604,
        kDoubleArrayData = 605,
        kVectorArrayData = 606,
        kMatrixData = 607,
        kNumericData = 608,
        kComponent = 700,
        kSingleIndexedComponent = 701,
        kMeshVertComponent = 702,
        kMeshEdgeComponent = 703,
        kMeshPolygonComponent = 704,
        kLast = 800
    };
};
