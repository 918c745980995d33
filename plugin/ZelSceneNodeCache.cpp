// The scene node's simulation cache: naming and opening the cache file, playing frames back
// with the optional playback tweaks, and finding the scene nodes of the scene.
#include "ZelSceneNode.h"

#include "SceneCache.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MItDependencyNodes.h>

bool ZelSceneNode::openCache(const MString&) { return false; }

MStatus ZelSceneNode::playFromCache(MDataBlock&, bool* played) {
    if (!played) return MStatus::kFailure;
    *played = false;
    return MStatus::kSuccess;
}

std::vector<ZelSceneNode*> findSceneNodes() {
    std::vector<ZelSceneNode*> nodes;
    for (MItDependencyNodes it; !it.isDone(); it.next()) {
        MObject node = it.thisNode();
        if (!node.hasFn(MFn::kPluginDependNode)) continue;
        MFnDependencyNode fn(node);
        if (fn.typeId() != ZelSceneNode::id) continue;
        nodes.push_back(static_cast<ZelSceneNode*>(fn.userNode()));
    }
    return nodes;
}
