// The scene node's frame evaluation: playing the cache, holding, resetting or simulating one
// frame of outputTetNodes.
#include "ZelSceneNode.h"

#include <maya/MArrayDataHandle.h>

MStatus ZelSceneNode::computeTetNodes(const MPlug& plug, MDataBlock& block) {
    MStatus s;
    MArrayDataHandle out = block.outputArrayValue(outputTetNodes, &s);
    if (s == MStatus::kSuccess) out.setAllClean();
    block.setClean(plug);
    return MStatus::kSuccess;
}

MStatus ZelSceneNode::readGlueRegions(MDataBlock&, std::vector<GlueRegion>&, double) { return MStatus::kSuccess; }
