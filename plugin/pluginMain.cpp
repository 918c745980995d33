// Plug-in entry: the plug-in record, the node types and commands in registration order, and
// the two entries the host calls on load and unload.
//
// A row whose class has not been built yet has no creator and is skipped silently; each node
// or command issue fills its row. Threads: the host's main thread only.
#define MNoVersionString
#include <maya/MFnPlugin.h>
#include <maya/MGlobal.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>

#include "MeshVerifyMaya.h"
#include "NumProcessors.h"
#include "ZelAnim.h"
#include "ZelAnimLoad.h"
#include "ZelAutoCageNode.h"
#include "ZelExport.h"
#include "ZelInfo.h"
#include "ZelIntersect.h"
#include "ZelNetgenNode.h"
#include "ZelObjectNode.h"
#include "ZelObjectNodeUI.h"
#include "ZelPhysMaterialNode.h"
#include "ZelPrepMeshNode.h"
#include "ZelSceneNode.h"
#include "ZelSurfTetNode.h"
#include "ZelSurfTriNode.h"
#include "ZelTetMeshNode.h"
#include "pluginTables.h"
#include "splintgenplugin.h"

#include <array>

// MNoVersionString keeps the Maya header from defining this symbol, so it is defined here. The
// host looks it up by its plain name in the loaded library, hence the C linkage and the default
// visibility.
extern "C" __attribute__((visibility("default"))) const char MApiVersion[] = "201500";

namespace {

const char* const kVendor = "Korvane";
const char* const kVersion = "1.1.10";
const char* const kRequiredApi = "Any";
const char* const kPluginName = "Zel Plugin for Maya";

// Both entries walk this table from the top. Each row holds the address of its class's static id,
// not a copy, so the table does not depend on the order in which other source files construct
// their statics; the id is read only on load and unload. Registration uses that id, so editing the
// number in a row does not change the registered type. Saved scenes refer to node types by id, so
// a released id has to stay as it is. A size larger than the number of rows would leave zeroed
// rows, which the null creator test skips.
const std::array<NodeTypeRow, 9> kNodeTypes = {{
    {"ZELObject", 0x10D481, true, &ZelObjectNode::id, ZelObjectNode::creator, ZelObjectNode::initialize,
     ZelObjectNodeUI::creator, "ZELObject register failed", "ZEL: register ZELObject node",
     "deregister ZELObject node"},
    {"ZELScene", 0x10D480, false, &ZelSceneNode::id, ZelSceneNode::creator, ZelSceneNode::initialize, nullptr,
     "ZELScene register failed", "ZEL: register ZELScene node", "deregister ZELScene node"},
    {"ZELSurfTri", 0x10D482, false, &ZelSurfTriNode::id, ZelSurfTriNode::creator, ZelSurfTriNode::initialize, nullptr,
     nullptr, "ZEL: register ZELSurfTri node", "deregister ZELSurfTri node"},
    {"ZELPhysMaterial", 0x10D485, false, &ZelPhysMaterialNode::id, ZelPhysMaterialNode::creator,
     ZelPhysMaterialNode::initialize, nullptr, nullptr, "ZEL: register ZELPhysMaterial node",
     "deregister ZELPhysMaterial node"},
    {"ZELNetgen", 0x10D483, false, &ZelNetgenNode::id, ZelNetgenNode::creator, ZelNetgenNode::initialize, nullptr,
     nullptr, "ZEL: register ZELNetgen node", "deregister ZELNetgen node"},
    {"ZELPrepMesh", 0x10D484, false, &ZelPrepMeshNode::id, ZelPrepMeshNode::creator, ZelPrepMeshNode::initialize,
     nullptr, nullptr, "ZEL: register ZELPrepMesh node", "deregister ZELPrepMesh node"},
    {"ZELSurfTet", 0x10D486, false, &ZelSurfTetNode::id, ZelSurfTetNode::creator, ZelSurfTetNode::initialize, nullptr,
     nullptr, "ZEL: register ZELSurfTet node", "deregister ZELSurfTet node"},
    {"ZELAutoCage", 0x10D488, false, &ZelAutoCageNode::id, ZelAutoCageNode::creator, ZelAutoCageNode::initialize,
     nullptr, nullptr, "ZEL: register ZELAutoCage node", "deregister ZELAutoCage node"},
    {"ZELTetMesh", 0x10D489, false, &ZelTetMeshNode::id, ZelTetMeshNode::creator, ZelTetMeshNode::initialize, nullptr,
     nullptr, "ZEL: register ZELTetMesh node", "deregister ZELTetMesh node"},
}};

// A command's position here is also its index in commandRegistered, which takes its size from this
// table, so a new row needs no second edit beyond the array size.
const std::array<CommandRow, 8> kCommands = {{
    {"zelAnimSave", ZelAnim::creator, "deregisterCommand zelAnimSave failed"},
    {"zelAnimLoad", ZelAnimLoad::creator, "deregisterCommand zelAnimLoad failed"},
    {"zelExport", ZelExport::creator, "deregisterCommand zelExport failed"},
    {"zelMeshVerify", MeshVerifyMaya::creator, "deregisterCommand zelMeshVerify failed"},
    {"zelSplintGen", splintgenplugin::creator, "deregisterCommand zelSplintGen failed"},
    {"zelInfo", ZelInfo::creator, "deregisterCommand zelInfo failed"},
    {"zelNumProcessors", NumProcessors::creator, "deregisterCommand zelNumProcessors failed"},
    {"zelIntersect", ZelIntersect::creator, "deregisterCommand zelIntersect failed"},
}};

// Commands this load registered: after a batch-mode load none were, and unloading must not
// report eight failed deregistrations (nor fail because of them).
std::array<bool, kCommands.size()> commandRegistered{};

} // namespace

// Registers node types first, then commands, then sees to the Python companion plug-in. Only a
// node type failure makes the load fail: it returns at once, so no command is registered and the
// companion is not requested. The later stages cannot change the returned success.
extern "C" __attribute__((visibility("default"))) MStatus initializePlugin(MObject obj) {
    MFnPlugin plugin(obj, kVendor, kVersion, kRequiredApi);
    plugin.setName(kPluginName, true);

    for (const NodeTypeRow& row : kNodeTypes) {
        if (!row.creator) continue;
        // Only a shape row passes its uiCreator, which supplies the object that draws and selects
        // the shape in the viewport; the other rows become plain dependency nodes.
        MStatus status =
            row.shape ? plugin.registerShape(row.typeName, *row.id, row.creator, row.initialize, row.uiCreator)
                      : plugin.registerNode(row.typeName, *row.id, row.creator, row.initialize, MPxNode::kDependNode);
        if (!status) {
            if (row.failureInfo) MGlobal::displayInfo(row.failureInfo);
            status.perror(row.registerMessage);
            return status;
        }
    }

    // The flags are static and can outlive an unload if the library stays mapped, so each load
    // starts from none registered.
    commandRegistered.fill(false);
    // Only batch mode is left out. A standalone session that hosts Maya as a library reports a
    // different state and still gets the commands.
    if (MGlobal::mayaState() != MGlobal::kBatch) {
        for (size_t i = 0; i < kCommands.size(); ++i) {
            if (!kCommands[i].creator) continue;
            // A failed command registration is silent and stops nothing.
            commandRegistered[i] = plugin.registerCommand(kCommands[i].name, kCommands[i].creator) == MStatus::kSuccess;
        }
    }

    // The companion may be known to the host by its file name or by a name it registered for
    // itself, so it is loaded only when neither lookup finds it.
    if (MFnPlugin::findPlugin("ZelPlugin.py").isNull() &&
        MFnPlugin::findPlugin("Zel Plugin Scripts for Maya").isNull()) {
        MGlobal::displayInfo("ZEL: Loading the Python ZEL plugin");
        // The two false arguments turn off echoing and undo for the command. Its status is not
        // looked at, so a companion that cannot be loaded does not fail this plug-in.
        MGlobal::executePythonCommand("from maya.cmds import loadPlugin; loadPlugin('ZelPlugin.py', quiet=True)", false,
                                      false);
    }
    return MStatus::kSuccess;
}

// Deregisters the node types, then the commands that this load registered. A node type that fails
// ends the unload at once with its status, before any command is touched, whereas a failing
// command is reported and the loop goes on to the next.
extern "C" __attribute__((visibility("default"))) MStatus uninitializePlugin(MObject obj) {
    MFnPlugin plugin(obj, "Unknown", "Unknown", kRequiredApi);

    for (const NodeTypeRow& row : kNodeTypes) {
        if (!row.creator) continue;
        // Deregistration goes by type id alone, so this call serves the shape row as well as the
        // plain nodes.
        MStatus status = plugin.deregisterNode(*row.id);
        if (!status) {
            status.perror(row.deregisterMessage);
            return status;
        }
    }

    // Stays success when no command was registered, so an unload after a batch-mode load succeeds
    // once the nodes are gone.
    MStatus last = MStatus::kSuccess;
    for (size_t i = 0; i < kCommands.size(); ++i) {
        // Skips commands whose registration failed on load as well as those never attempted.
        if (!kCommands[i].creator || !commandRegistered[i]) continue;
        last = plugin.deregisterCommand(kCommands[i].name);
        // The flag is cleared only on success, so a command that could not be removed remains
        // marked as registered and another unload would try it again.
        if (!last)
            last.perror(kCommands[i].deregisterMessage);
        else
            commandRegistered[i] = false;
    }
    return last;
}
