#include "ZelAnimLoad.h"

#include "SceneCache.h"
#include "TetNodesData.h"
#include "ZelSceneNode.h"
#include "animationXml.h"
#include "exportObjects.h"
#include "fileSystem.h"

#include <maya/MArgDatabase.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>

namespace {

// Frames read from the file go into the new cache; its own failures show their own messages.
// Damaged objects (not finite, out of range) are not loaded: the slot keeps its previous frame's
// data, and the first one is reported with the file's name.
class CacheSink : public AnimationSink {
public:
    CacheSink(SceneCache& cache, std::string path) : cache_(cache), path_(std::move(path)) {}
    void setNumMeshes(uint32_t count) override { cache_.setNumMeshes(count); }
    void addMesh(double time, uint32_t slot, const double* doubles, uint64_t count) override {
        if (isSoundTetNodesData(doubles, count)) {
            cache_.addMesh(time, slot, MeshDataView{doubles, count});
            return;
        }
        if (!damageReported_)
            showCommandWarning("ZEL: File %s holds damaged data at time %g s; it is not loaded", path_.c_str(), time);
        damageReported_ = true;
        if (cache_.numFrames() > 0 && timeLess(cache_.firstTime(), time)) cache_.addEmptyMesh(time, slot);
    }
    void addEmptyMesh(double time, uint32_t slot) override { cache_.addEmptyMesh(time, slot); }
    void info(const std::string& text) override { showCommandInfo("%s", text.c_str()); }
    void error(const std::string& text) override { showCommandError("ZEL: %s", text.c_str()); }

private:
    SceneCache& cache_;
    std::string path_;            // the animation file, for the message
    bool damageReported_ = false; // the first damaged object was reported
};

constexpr uint32_t kUnsavedByteLimit = 10485760;
constexpr uint64_t kWriteViewBytes = 1048576;

} // namespace

void* ZelAnimLoad::creator() { return new ZelAnimLoad; }

MStatus ZelAnimLoad::doIt(const MArgList& args) {
    showCommandInfo("animload command executed");
    if (args.length() == 0) {
        showCommandError("ZEL: ERROR: missing file name argument");
        return MStatus::kFailure;
    }
    if (args.length() > 1) {
        showCommandError("ZEL: ERROR: zelAnimLoad takes one file name, %u arguments were given", args.length());
        return MStatus::kFailure;
    }
    // The one argument is the file name, not a flag.
    MSyntax syntax;
    syntax.setObjectType(MSyntax::kStringObjects, 1, 1);
    MStatus parsed;
    const MArgDatabase checked(syntax, args, &parsed);
    if (!parsed) return parsed;
    const std::string path = args.asString(0).asChar();
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) {
        showCommandError("ZEL: ERROR: cannot open %s for reading", path.c_str());
        return MStatus::kFailure;
    }
    // The cache outlives the command: it is handed to a scene node, or to the list of open
    // caches that the library's unload empties.
    SceneCache* cache = nullptr;
    try {
        cache = new SceneCache(std::wstring(), false, kUnsavedByteLimit, kWriteViewBytes);
    } catch (const std::exception& e) {
        std::fclose(file);
        // chosen: the message when no temporary cache can be made, with the folder and the cause.
        showCommandError("ZEL: ERROR: cannot create a temporary cache in %s: %s", tempFolder().c_str(), e.what());
        return MStatus::kFailure;
    }

    CacheSink sink(*cache, path);
    AnimationXmlReader reader(path, sink);
    bool ok = false;
    try {
        ok = reader.read(file);
    } catch (const std::bad_alloc&) {
        showCommandError("ZEL: ERROR: out of memory");
    } catch (const std::exception& e) {
        // The cache refused what the file asks of it (more object slots than a cache may have).
        showCommandError("ZEL: File %s: %s", path.c_str(), e.what());
    }
    if (std::ferror(file)) {
        std::printf("ERROR: cannot read from %s, errno = %d\n", path.c_str(), errno);
        ok = false;
    }
    std::fclose(file);
    if (!ok) return MStatus::kFailure;

    if (reader.framesRead() == 0) showCommandInfo("Warning: loading animation file with zero frames");
    const std::vector<ZelSceneNode*> sceneNodes = findSceneNodes();
    if (!sceneNodes.empty()) sceneNodes[0]->setCache(cache);
    return MStatus::kSuccess;
}
