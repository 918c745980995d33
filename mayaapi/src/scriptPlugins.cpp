// The script host's plug-in loading: finding a library by name or path, loading it through
// the dynamic loader and its initializePlugin, and unloading it (loadPlugin, unloadPlugin).
// Threads: main thread only.
#include "scriptHost.h"

#include "objIo.h"

#include <maya/MArgList.h>
#include <maya/MFileIO.h>
#include <maya/MPxCommand.h>
#include <maya/MSelectionList.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace mayaapi::script {

// ---- plug-ins ----

std::string fileNameOf(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

static PluginRec* findLoaded(const std::string& name) {
    for (auto& p : scene().plugins)
        if (p->path == name || p->fileName == name || p->name == name || p->fileName == fileNameOf(name))
            return p.get();
    return nullptr;
}

// The folder of the running program, "" when it cannot be read.
static std::string programFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

// Like the application, a plug-in given by name alone is looked for along the plug-in path:
// the folders of MAYA_PLUG_IN_PATH (separated by ':'), then the host program's folder and the
// build's plugin folder beside it. The name may leave out "lib" and ".so". A name with a folder
// in it is used as it is.
static std::string findPlugin(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    std::vector<std::string> folders;
    if (const char* path = std::getenv("MAYA_PLUG_IN_PATH")) {
        std::stringstream list(path);
        for (std::string folder; std::getline(list, folder, ':');)
            if (!folder.empty()) folders.push_back(folder);
    }
    if (const std::string here = programFolder(); !here.empty()) {
        folders.push_back(here);
        folders.push_back(here + "/../plugin");
    }
    std::vector<std::string> files{name};
    if (name.size() < 3 || name.compare(name.size() - 3, 3, ".so") != 0) {
        files.push_back(name + ".so");
        files.push_back("lib" + name + ".so");
    }
    for (auto& folder : folders)
        for (auto& file : files) {
            std::error_code ec;
            const std::filesystem::path candidate = std::filesystem::path(folder) / file;
            if (std::filesystem::is_regular_file(candidate, ec)) return candidate.lexically_normal().string();
        }
    fail("Plug-in '" + name +
         "' was not found on the plug-in path (MAYA_PLUG_IN_PATH, then the folder of the host program "
         "and ../plugin beside it); give its path or add its folder to MAYA_PLUG_IN_PATH.");
}

static void loadPlugin(const std::string& name) {
    Scene& s = scene();
    if (findLoaded(name)) {
        s.log("warning", "Plug-in '" + name + "' is already loaded.");
        return;
    }
    const std::string path = findPlugin(name);
    if (findLoaded(path)) {
        s.log("warning", "Plug-in '" + name + "' is already loaded.");
        return;
    }
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) fail(std::string("Unable to load plug-in: ") + ::dlerror());
    using Entry = MStatus (*)(MObject);
    auto init = reinterpret_cast<Entry>(::dlsym(lib, "initializePlugin"));
    if (!init || !::dlsym(lib, "uninitializePlugin")) {
        ::dlclose(lib);
        fail("'" + path + "' has no initializePlugin/uninitializePlugin entry");
    }
    auto rec = std::make_shared<PluginRec>();
    rec->path = path;
    rec->fileName = fileNameOf(path);
    rec->name = rec->fileName;
    rec->library = lib;
    if (auto* version = static_cast<const char*>(::dlsym(lib, "MApiVersion"))) rec->apiVersion = version;
    s.log("host", "Loading " + rec->fileName + " (API version " +
                      (rec->apiVersion.empty() ? "unknown" : rec->apiVersion) + ")");
    s.plugins.push_back(rec);
    MStatus st = init(MObject(rec));
    if (!st) {
        // Like the application: the library stays mapped and what it registered stays registered.
        fail("initializePlugin function failed (" + rec->fileName + ")");
    }
}

static void unloadPlugin(const std::string& name, bool force) {
    Scene& s = scene();
    PluginRec* pr = findLoaded(name);
    if (!pr) fail("Plug-in '" + name + "' is not loaded.");
    std::vector<NodeRec*> doomed;
    for (auto& n : s.nodes)
        if (n->nodeType->plugin == pr->path) doomed.push_back(n.get());
    if (!doomed.empty() && !force)
        fail("Plug-in '" + name + "' is in use (" + std::to_string(doomed.size()) + " nodes); use -f to force.");
    for (auto& n : std::vector<std::shared_ptr<NodeRec>>(s.nodes))
        if (n->alive && n->nodeType->plugin == pr->path) deleteNode(n.get());
    using Entry = MStatus (*)(MObject);
    auto uninit = reinterpret_cast<Entry>(::dlsym(pr->library, "uninitializePlugin"));
    std::shared_ptr<PluginRec> keep;
    for (auto& p : s.plugins)
        if (p.get() == pr) keep = p;
    MStatus st = uninit(MObject(keep));
    if (!st) fail("uninitializePlugin function failed (" + pr->fileName + ")");
    // Whatever the plug-in left registered would point into the unmapped library.
    std::erase_if(s.types, [&](const std::unique_ptr<NodeType>& t) { return t->plugin == pr->path; });
    std::erase_if(s.commands, [&](const CommandRec& c) { return c.plugin == pr->path; });
    std::erase_if(s.plugins, [&](const std::shared_ptr<PluginRec>& p) { return p.get() == pr; });
    ::dlclose(keep->library);
    keep->library = nullptr;
}

Result loadPluginCommand(const Tokens& t) {
    Result r;
    Args a = parseArgs(t, {{"quiet", 0}, {"qt", 0}});
    if (a.pos.size() != 1) fail("loadPlugin: give a library path");
    loadPlugin(a.pos[0]);
    r.push_back(fileNameOf(a.pos[0]));
    return r;
}

Result unloadPluginCommand(const Tokens& t) {
    Args a = parseArgs(t, {{"f", 0}, {"force", 0}});
    if (a.pos.size() != 1) fail("unloadPlugin: give a plug-in name");
    unloadPlugin(a.pos[0], a.has("f", "force"));
    return {};
}

} // namespace mayaapi::script
