// A test-only plug-in with one tool-shaped node: the `run` gate, a counter of tool runs and a
// triangle output written through the shared helpers.
#include "toolNode.h"

#include <maya/MFnEnumAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnTypedAttribute.h>

extern "C" __attribute__((visibility("default"))) const char MApiVersion[] = "201500";

namespace {
struct ToolProbeNode : MPxNode {
    static MObject run, size, outMesh, runs;
    static void* creator() { return new ToolProbeNode; }
    static MStatus initialize() {
        MFnEnumAttribute e;
        run = e.create("run", "run", 0);
        e.addField("auto", 0);
        e.addField("wait", 1);
        e.addField("once", 2);
        MFnNumericAttribute n;
        size = n.create("size", "sz", MFnNumericData::kDouble, 1.0);
        runs = n.create("runs", "rns", MFnNumericData::kInt, 0.0);
        n.setStorable(false);
        MFnTypedAttribute t;
        outMesh = t.create("outMesh", "om", MFnData::kMesh);
        t.setWritable(false);
        t.setStorable(false);
        for (MObject* a : {&run, &size, &runs, &outMesh}) addAttribute(*a);
        attributeAffects(run, outMesh);
        attributeAffects(size, outMesh);
        return MStatus::kSuccess;
    }
    MStatus compute(const MPlug& plug, MDataBlock& block) override {
        if (plug != outMesh) return MStatus::kUnknownParameter;
        if (toolRunGate(*this, block, run, plug, false) == ToolRun::Wait) return MStatus::kSuccess;
        MDataHandle counter = block.outputValue(runs);
        counter.set(counter.asInt() + 1);
        const double s = block.inputValue(size).asDouble();
        const double pts[9] = {0, 0, 0, s, 0, 0, 0, s, 0};
        const int tri[3] = {0, 1, 2};
        MDataHandle out = block.outputValue(outMesh);
        return writeTriangleMesh(block, plug, out, 3, pts, 1, tri);
    }
};
MObject ToolProbeNode::run, ToolProbeNode::size, ToolProbeNode::outMesh, ToolProbeNode::runs;
} // namespace

extern "C" __attribute__((visibility("default"))) MStatus initializePlugin(MObject obj) {
    MFnPlugin plugin(obj, "Tests", "1.0", "Any");
    return plugin.registerNode("toolProbe", MTypeId(0x7f101), ToolProbeNode::creator, ToolProbeNode::initialize);
}

extern "C" __attribute__((visibility("default"))) MStatus uninitializePlugin(MObject obj) {
    MFnPlugin plugin(obj);
    return plugin.deregisterNode(MTypeId(0x7f101));
}
