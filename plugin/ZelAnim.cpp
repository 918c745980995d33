#include "ZelAnim.h"

#include "SceneCache.h"
#include "TetNodesData.h"
#include "ZelSceneNode.h"
#include "animationXml.h"
#include "exportNames.h"
#include "exportObjects.h"
#include "safeFileName.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MItDependencyNodes.h>
#include <maya/MPlugArray.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

// An open file closed on every way out with what was written so far.
struct OutFile {
    std::FILE* f = nullptr;
    ~OutFile() {
        if (f) std::fclose(f);
    }
};

MStatus callFailed(const char* call, const MStatus& status) {
    showCallFailure(call, status);
    return status;
}

MStatus failed(const std::string& text) {
    showCommandError("ZEL: %s", text.c_str());
    return MStatus::kFailure;
}

class AnimationSaver {
public:
    AnimationSaver(std::string folder, std::string separator) : folder_(std::move(folder)), separator_(std::move(separator)) {}
    MStatus save(const MObject& node, SceneCache& cache);

private:
    std::string folder_, separator_;
    std::vector<double> buffer_;   // one slot's doubles, reused
};

MStatus AnimationSaver::save(const MObject& node, SceneCache& cache) {
    MFnDependencyNode fn(node);
    const std::string nodeName = fn.name().asChar();
    const std::string fileName = folder_ + separator_ + fileStem(nodeName) + ".xml";
    // chosen: a cache without frames has no slot count to write; the node's file is not made.
    if (cache.numFrames() == 0) return failed("cache of " + nodeName + " holds no frame");
    const uint32_t slots = cache.frameObjectCount(0);

    MStatus status;
    const MPlug outputs = fn.findPlug("outputTetNodes", true, &status);
    if (!status) return callFailed("findPlug", status);
    const unsigned elements = outputs.numElements(&status);
    if (!status) return callFailed("numElements", status);
    // No element at all fails here: the index wraps to one that does not exist.
    const MPlug last = outputs.elementByPhysicalIndex(elements - 1, &status);
    if (!status) return callFailed("elementByPhysicalIndex", status);
    const unsigned attributeSlots = last.logicalIndex(&status) + 1;
    if (!status) return callFailed("logicalIndex", status);
    if (attributeSlots < slots) {
        char text[256];
        std::snprintf(text, sizeof text, "object count mismatch: cache says %d, but attributes say %d", int(slots),
                      int(attributeSlots));
        return failed(text);
    }

    OutFile file;
    file.f = std::fopen(makeSafeFileName(fileName).c_str(), "w");
    if (!file.f) return failed("Error: Cannot open " + fileName + " for writing");
    AnimationXmlWriter writer(file.f);
    writer.begin(int(slots));
    std::vector<bool> connected(slots, false);
    for (uint32_t slot = 0; slot < slots; ++slot) {
        const MPlug element = outputs.elementByLogicalIndex(slot, &status);
        if (!status) return callFailed("elementByLogicalIndex", status);
        MPlugArray plugs;
        element.connectedTo(plugs, true, true, &status);
        if (!status) return callFailed("connectedTo", status);
        if (plugs.length() == 0) {
            writer.objectName(slot, nullptr);
            continue;
        }
        if (plugs.length() != 1) return failed("plug is connected to " + std::to_string(plugs.length()) + " other plugs");
        const MString plugName = plugs[0].name(&status);
        if (!status) return callFailed("name", status);
        const std::string text = plugName.asChar();
        const size_t dot = text.find('.');
        if (dot == std::string::npos) return failed("plug name does not contain '.'");
        writer.objectName(slot, text.substr(0, dot).c_str());
        connected[slot] = true;
    }
    writer.endNames();

    const uint32_t frames = cache.numFrames();
    for (uint32_t k = 0; k < frames; ++k) {
        const double time = cache.frameTime(k);
        writer.beginFrame(int(k), time);
        if (cache.frameObjectCount(k) != slots) return failed("object count mismatch in cache at frame " + std::to_string(k));
        for (uint32_t slot = 0; slot < slots; ++slot) {
            int tets = 0;
            // Only a slot's own doubles are written; a link to an earlier frame is written empty.
            if (connected[slot] && cache.getMeshRefFrameTime(time, slot) == time) {
                const MeshDataView view = cache.getMeshAtIndex(k, slot);
                buffer_.resize(view.count);
                view.copyTo(buffer_.data());
                tets = tetCountOfNodesData(view.count);
            }
            writer.object(slot, buffer_.data(), tets);
        }
        writer.endFrame();
    }
    writer.end();
    return MStatus::kSuccess;
}

} // namespace

void* ZelAnim::creator() { return new ZelAnim; }

MStatus ZelAnim::doIt(const MArgList& args) {
    showCommandInfo("animsave command executed");
    std::string folder, separator;
    const unsigned d = args.flagIndex("d", "directory");
    if (d != MArgList::kInvalidArgIndex) {
        MStatus status;
        const MString text = args.asString(d + 1, &status);
        if (status) folder = text.asChar();
        separator = folderSeparator(folder);
    }
    const std::vector<ZelSceneNode*> sceneNodes = findSceneNodes();
    if (sceneNodes.empty() || !sceneNodes[0]->cache) return failed("no cache found");

    AnimationSaver saver(folder, separator);
    for (MItDependencyNodes it; !it.isDone(); it.next()) {
        if (!isSceneNode(it.item())) continue;
        MFnDependencyNode fn(it.item());
        auto* sceneNode = static_cast<ZelSceneNode*>(fn.userNode());
        // chosen: a later scene node without a cache has nothing to save and is passed over.
        if (!sceneNode || !sceneNode->cache) {
            showCommandInfo("ZEL: %s has no cache", fn.name().asChar());
            continue;
        }
        MStatus status;
        try {
            status = saver.save(it.item(), *sceneNode->cache);
        } catch (const std::exception&) {
            status = failed("Cannot read the cache of " + std::string(fn.name().asChar()));
        }
        if (!status) return status;
    }
    return MStatus::kSuccess;
}
