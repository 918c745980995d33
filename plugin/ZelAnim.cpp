#include "ZelAnim.h"

#include "SceneCache.h"
#include "TetNodesData.h"
#include "ZelSceneNode.h"
#include "OutputFileSet.h"
#include "animationXml.h"
#include "exportNames.h"
#include "exportObjects.h"
#include "fileSystem.h"
#include "safeFileName.h"

#include <maya/MArgDatabase.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MItDependencyNodes.h>
#include <maya/MPlugArray.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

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
    AnimationSaver(std::string folder, std::string separator, OutputFileSet& outputs)
        : folder_(std::move(folder)), separator_(std::move(separator)), outputs_(outputs) {}
    MStatus save(const MObject& node, SceneCache& cache);

private:
    std::string folder_, separator_;
    OutputFileSet& outputs_;     // the files of every node, renamed into place when all are saved
    std::vector<double> buffer_; // one slot's doubles, reused
};

MStatus AnimationSaver::save(const MObject& node, SceneCache& cache) {
    MFnDependencyNode fn(node);
    const std::string nodeName = fn.name().asChar();
    const std::string fileName = folder_ + separator_ + fileStem(nodeName) + ".xml";
    // chosen: a cache without frames has no slot count to write; the node's file is not made.
    if (cache.numFrames() == 0) return failed("cache of " + nodeName + " holds no frame");
    // Frames keep the slot count the node had when they were made: objects connected after an
    // early evaluation give later frames more slots. The file takes the largest count, and a
    // frame is written empty in the slots it does not have.
    const uint32_t frames = cache.numFrames();
    uint32_t slots = 0;
    for (uint32_t k = 0; k < frames; ++k) slots = std::max(slots, cache.frameObjectCount(k));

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

    std::FILE* file = outputs_.open(makeSafeFileName(fileName));
    if (!file) return failed("cannot open " + fileName + " for writing");
    AnimationXmlWriter writer(file);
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
        if (plugs.length() != 1)
            return failed("plug is connected to " + std::to_string(plugs.length()) + " other plugs");
        const MString plugName = plugs[0].name(&status);
        if (!status) return callFailed("name", status);
        const std::string text = plugName.asChar();
        const size_t dot = text.find('.');
        if (dot == std::string::npos) return failed("plug name does not contain '.'");
        writer.objectName(slot, text.substr(0, dot).c_str());
        connected[slot] = true;
    }
    writer.endNames();

    for (uint32_t k = 0; k < frames; ++k) {
        const double time = cache.frameTime(k);
        writer.beginFrame(int(k), time);
        const uint32_t frameSlots = cache.frameObjectCount(k);
        for (uint32_t slot = 0; slot < slots; ++slot) {
            int tets = 0;
            // Only a slot's own doubles are written; a link to an earlier frame is written empty.
            if (connected[slot] && slot < frameSlots && cache.getMeshRefFrameTime(time, slot) == time) {
                const MeshDataView view = cache.getMeshAtIndex(k, slot);
                if (isSoundTetNodesData(view.data, view.count)) {
                    buffer_.resize(view.count);
                    view.copyTo(buffer_.data());
                    tets = tetCountOfNodesData(view.count);
                } else {
                    // Written empty, as unchanged since the frame before.
                    cache.reportDamagedFrame(time);
                }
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
    // A flag the command does not know, or -d without its folder, fails the command instead of
    // saving somewhere the user did not ask for.
    MSyntax syntax;
    syntax.addFlag("d", "directory", MSyntax::kString);
    MStatus parsed;
    const MArgDatabase checked(syntax, args, &parsed);
    if (!parsed) return parsed;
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
    // A -d folder that does not exist yet is made, as zelExport makes its folder.
    if (!folder.empty() && !makeDirectories(folder))
        return failed("cannot create the folder '" + folder + "' (is its parent writable?)");

    // Every file is written under a temporary name first: a save that fails part way leaves
    // the files of an earlier save as they were and no partial file.
    OutputFileSet outputs;
    AnimationSaver saver(folder, separator, outputs);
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
        } catch (const std::exception& e) {
            status = failed("Cannot read the cache of " + std::string(fn.name().asChar()) + " ('" +
                            wideToUtf8(sceneNode->cache->path()) + "': " + e.what() + ")");
        }
        if (!status) return status;
    }
    std::string failedPath;
    if (!outputs.commit(&failedPath)) return failed("cannot write " + failedPath);
    return MStatus::kSuccess;
}
