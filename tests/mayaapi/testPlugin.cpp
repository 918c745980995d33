// A small plug-in used only by the stand-in's tests: node types shaped like the ones the real
// plug-in builds (sparse arrays, compound arrays, "once" runs, re-entrant pulls, a shape).
#include <maya/MArrayDataBuilder.h>
#include <maya/MArrayDataHandle.h>
#include <maya/MDataBlock.h>
#include <maya/MFnCompoundAttribute.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnMatrixAttribute.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnStringData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MGlobal.h>
#include <maya/MPxComponentShape.h>
#include <maya/MPxCommand.h>
#include <maya/MProgressWindow.h>
#include <maya/MPxSurfaceShapeUI.h>

// Offers three node types and two commands whose results are easy to predict, so a test can tell
// how the host evaluated them. Loading runs initializePlugin, which hands over each type's creator
// and initialize; initialize fills static MObjects that all nodes of the type share. On a pull,
// compute compares the plug with those objects, reads inputs from the data block and writes the
// output. The commands need no nodes and turn their arguments into results, messages or a status.
extern "C" __attribute__((visibility("default"))) const char MApiVersion[] = "201500";

// Sparse input array -> output array of the same logical indices (twice the value); a text
// output reports how jumps behave on the input.
struct ArrayNode : MPxNode {
    static MObject in, out, jumps, groups, gValue, gScale, groupSum;
    static void* creator() { return new ArrayNode; }
    static MStatus initialize() {
        MFnNumericAttribute n;
        in = n.create("in", "in", MFnNumericData::kDouble, 0.0);
        // The setters act on the attribute that n created last, so they have to stay between its
        // create and the next one.
        n.setArray(true);
        n.setDisconnectBehavior(MFnAttribute::kDelete);
        out = n.create("out", "out", MFnNumericData::kDouble, 0.0);
        n.setArray(true);
        n.setWritable(false);
        n.setStorable(false);
        MFnTypedAttribute t;
        jumps = t.create("jumps", "jmp", MFnData::kString);
        t.setWritable(false);
        gValue = n.create("gValue", "gv", MFnNumericData::kDouble, 1.0);
        gScale = n.create("gScale", "gs", MFnNumericData::kDouble, 1.0);
        MFnCompoundAttribute c;
        groups = c.create("groups", "grp");
        c.addChild(gValue);
        c.addChild(gScale);
        c.setArray(true);
        c.setReadable(false);
        c.setIndexMatters(false);
        c.setDisconnectBehavior(MFnAttribute::kDelete);
        groupSum = n.create("groupSum", "gsum", MFnNumericData::kDouble, 0.0);
        n.setWritable(false);
        // Adding the compound adds gValue and gScale too. All this must come before
        // attributeAffects, which links only attributes already added.
        for (MObject* a : {&in, &out, &jumps, &groups, &groupSum}) addAttribute(*a);
        attributeAffects(in, out);
        attributeAffects(in, jumps);
        attributeAffects(groups, groupSum);
        return MStatus::kSuccess;
    }
    MStatus compute(const MPlug& plug, MDataBlock& block) override {
        // The comparison looks at the attribute, not the index, so a pull of any out element lands
        // here and one run fills them all.
        if (plug == out) {
            MArrayDataHandle ih = block.inputArrayValue(in);
            MArrayDataHandle oh = block.outputArrayValue(out);
            MArrayDataBuilder b = oh.builder();
            // k counts existing elements and is not the logical index, as next steps over gaps.
            // With in[0] = 1 and in[5] = 3 the loop runs twice and gives out[0] = 2 and out[5] =
            // 6.
            for (unsigned k = 0; k < ih.elementCount(); ++k, ih.next())
                b.addElement(ih.elementIndex()).set(2.0 * ih.inputValue().asDouble());
            oh.set(b);
            oh.setAllClean();
            return MStatus::kSuccess;
        }
        if (plug == jumps) {
            MArrayDataHandle ih = block.inputArrayValue(in);
            MString s;
            // These ask by logical index. With in[0] = 1 and in[5] = 3 they give 1, -1 and 3, as
            // -1 marks a jump that failed.
            for (unsigned i : {0u, 1u, 5u}) {
                s += ih.jumpToElement(i) ? ih.inputValue().asDouble() : -1.0;
                s += " ";
            }
            // These ask by position and report the logical index found: 0, 5 and -1 for the same
            // input. Without the cast, -1 would be converted to unsigned and become a huge number.
            for (unsigned k : {0u, 1u, 2u}) {
                s += ih.jumpToArrayElement(k) ? static_cast<int>(ih.elementIndex()) : -1;
                s += " ";
            }
            MFnStringData fn;
            block.outputValue(jumps).set(fn.create(s));
            block.setClean(plug);
            return MStatus::kSuccess;
        }
        if (plug == groupSum) {
            MArrayDataHandle gh = block.inputArrayValue(groups);
            // Stays 0 without elements. A child never set counts as its default of 1, so (2, 3)
            // and (4, unset) give 6 + 4 = 10.
            double sum = 0.0;
            for (unsigned k = 0; k < gh.elementCount(); ++k, gh.next()) {
                MDataHandle e = gh.inputValue();
                sum += e.child(gValue).asDouble() * e.child(gScale).asDouble();
            }
            block.outputValue(groupSum).set(sum);
            block.setClean(plug);
            return MStatus::kSuccess;
        }
        return MStatus::kUnknownParameter;
    }
};
MObject ArrayNode::in, ArrayNode::out, ArrayNode::jumps, ArrayNode::groups, ArrayNode::gValue, ArrayNode::gScale,
    ArrayNode::groupSum;

// Probes of evaluation order: isClean before reading, a compound output handled only through its
// parent, a "once" run that sets its own attribute, a pull of a sibling output, and a compute
// that fails silently.
struct ProbeNode : MPxNode {
    static MObject flag, value, seen, run, counter, fields, fieldMass, fieldCount, first, second;
    static int computes;
    static void* creator() { return new ProbeNode; }
    static MStatus initialize() {
        MFnNumericAttribute n;
        flag = n.create("flag", "fl", MFnNumericData::kBoolean, 0.0);
        value = n.create("value", "va", MFnNumericData::kDouble, 0.0);
        n.setMin(-10.0);
        n.setMax(10.0);
        seen = n.create("seen", "se", MFnNumericData::kInt, 0.0);
        n.setWritable(false);
        MFnEnumAttribute e;
        run = e.create("run", "run", 0);
        e.addField("auto", 0);
        e.addField("wait", 1);
        e.addField("once", 2);
        counter = n.create("counter", "cnt", MFnNumericData::kInt, 0.0);
        n.setWritable(false);
        fieldMass = n.create("fieldMass", "fm", MFnNumericData::kDouble, 0.0);
        fieldCount = n.create("fieldCount", "fc", MFnNumericData::kInt, 0.0);
        MFnCompoundAttribute c;
        fields = c.create("fields", "fds");
        c.addChild(fieldMass);
        c.addChild(fieldCount);
        c.setArray(true);
        c.setWritable(false);
        c.setStorable(false);
        first = n.create("first", "fi", MFnNumericData::kDouble, 0.0);
        n.setWritable(false);
        second = n.create("second", "sec", MFnNumericData::kDouble, 0.0);
        n.setWritable(false);
        for (MObject* a : {&flag, &value, &seen, &run, &counter, &fields, &first, &second}) addAttribute(*a);
        // There is no such line for flag: changing flag alone leaves seen clean, and its bit shows
        // only in the next run that a change of value causes.
        attributeAffects(value, seen);
        attributeAffects(run, counter);
        attributeAffects(value, counter);
        attributeAffects(value, fields);
        // first reads value only through second, and a pull made inside compute declares no
        // dependency. Without this line first would stay clean when value changes.
        attributeAffects(value, first);
        attributeAffects(value, second);
        return MStatus::kSuccess;
    }
    MStatus compute(const MPlug& plug, MDataBlock& block) override {
        ++computes;
        if (plug == seen) {
            // Bit 0: flag changed since its last read, bit 1: value changed since its last read.
            int bits = (block.isClean(flag) ? 0 : 1) | (block.isClean(value) ? 0 : 2);
            // Reading evaluates the inputs and leaves them clean, so it has to follow the isClean
            // tests, or bits would be 0. If only value changed, bits is 2; if both did, 3.
            block.inputValue(flag);
            block.inputValue(value);
            block.outputValue(seen).set(bits);
            block.setClean(plug);
            return MStatus::kSuccess;
        }
        if (plug == counter) {
            // The mode is read once into a local: a "once" run switches the attribute to wait
            // below, yet still goes on to count.
            const int mode = block.inputValue(run).asShort();
            if (mode == 1) return MStatus::kSuccess; // wait: nothing, plug stays dirty
            // Runs at once, inside this compute, and stays out of the undo queue. From 0, a "once"
            // pull leaves counter at 1; after a later change of value, the next pull finds wait
            // and counter remains 1.
            if (mode == 2) MGlobal::executeCommand("setAttr " + name() + ".run 1", false, false);
            // An output handle gives the stored value without evaluating it, so the plug serves as
            // its own running total.
            MDataHandle h = block.outputValue(counter);
            h.set(h.asInt() + 1);
            block.setClean(plug);
            return MStatus::kSuccess;
        }
        if (plug == fields) { // children are answered through their element or the array
            const double v = block.inputValue(value).asDouble();
            MArrayDataHandle ah = block.outputArrayValue(fields);
            MArrayDataBuilder b = ah.builder();
            for (unsigned i = 0; i < 2; ++i) {
                MDataHandle e = b.addElement(i);
                e.child(fieldMass).set(v + i);
                e.child(fieldCount).set(static_cast<int>(i) + 1);
            }
            ah.setAllClean();
            return MStatus::kSuccess;
        }
        if (plug == first) {
            double s = 0.0;
            // compute runs for second inside this call and finishes before s is used. For value 2,
            // second becomes 20 and first 21.
            MPlug(thisMObject(), second).getValue(s); // re-entrant pull of a sibling output
            block.outputValue(first).set(s + 1.0);
            block.setClean(plug);
            return MStatus::kSuccess;
        }
        if (plug == second) {
            // A value of -7 makes the compute fail without a message of its own.
            if (block.inputValue(value).asDouble() == -7.0) return MStatus::kFailure;
            block.outputValue(second).set(block.inputValue(value).asDouble() * 10.0);
            block.setClean(plug);
            return MStatus::kSuccess;
        }
        return MStatus::kUnknownParameter;
    }
};
MObject ProbeNode::flag, ProbeNode::value, ProbeNode::seen, ProbeNode::run, ProbeNode::counter, ProbeNode::fields,
    ProbeNode::fieldMass, ProbeNode::fieldCount, ProbeNode::first, ProbeNode::second;
int ProbeNode::computes = 0;

// A shape whose output is the x translation of its world matrix, and a mesh pass-through that
// copies its input into new mesh data and adds driven-vertex blind data.
struct ProbeShape : MPxComponentShape {
    static MObject worldX, inMesh, outMesh, reset;
    static void* creator() { return new ProbeShape; }
    static MStatus initialize() {
        MFnNumericAttribute n;
        worldX = n.create("worldX", "wx", MFnNumericData::kDouble, 0.0);
        n.setWritable(false);
        MFnTypedAttribute t;
        inMesh = t.create("inMesh", "im", MFnData::kMesh);
        t.setDisconnectBehavior(MFnAttribute::kReset);
        outMesh = t.create("outMesh", "om", MFnData::kMesh);
        t.setWritable(false);
        reset = n.create("reset", "rs", MFnNumericData::kDouble, 7.0);
        n.setDisconnectBehavior(MFnAttribute::kReset);
        for (MObject* a : {&worldX, &inMesh, &outMesh, &reset}) addAttribute(*a);
        attributeAffects(inMesh, outMesh);
        return MStatus::kSuccess;
    }
    MStatus compute(const MPlug& plug, MDataBlock& block) override {
        if (plug == worldX) {
            // Maya matrices act on row vectors, so the translation is in row 3 and column 0 is its
            // x. The index 0 picks the first instance.
            block.outputValue(worldX).set(getWorldMatrix(block, 0)(3, 0));
            block.setClean(plug);
            return MStatus::kSuccess;
        }
        if (plug == outMesh) {
            MObject src = block.inputValue(inMesh).asMesh();
            MFnMeshData md;
            // The data object owns the new mesh. copy also leaves fn attached to that mesh, so the
            // blind data below goes to the copy and the input stays unchanged.
            MObject dst = md.create();
            MFnMesh fn;
            fn.copy(src, dst);
            // A blind data type belongs to the scene, not to one mesh, and its id can be defined
            // only once, so later runs skip this.
            if (!fn.isBlindDataTypeUsed(2003)) {
                MStringArray ln, sn, fmt;
                ln.append("driven");
                sn.append("dri");
                fmt.append("int");
                fn.createBlindDataType(2003, ln, sn, fmt);
            }
            // Only even vertices are tagged: in a mesh of 5 these are 0, 2 and 4, while 1 and 3
            // get no value here.
            for (int v = 0; v < fn.numVertices(); v += 2)
                fn.setIntBlindData(v, MFn::kMeshVertComponent, 2003, "driven", 1);
            block.outputValue(outMesh).set(dst);
            block.setClean(plug);
            return MStatus::kSuccess;
        }
        return MStatus::kUnknownParameter;
    }
};
MObject ProbeShape::worldX, ProbeShape::inMesh, ProbeShape::outMesh, ProbeShape::reset;

struct ProbeShapeUI : MPxSurfaceShapeUI {
    static void* creator() { return new ProbeShapeUI; }
};

struct EchoCommand : MPxCommand {
    static void* creator() { return new EchoCommand; }
    // Returns one string per argument, leaving out the flag and its value. For example, -p x a b
    // gives xa and xb.
    MStatus doIt(const MArgList& args) override {
        const unsigned f = args.flagIndex("p", "prefix");
        MString prefix = f != MArgList::kInvalidArgIndex ? args.asString(f + 1) : MString("");
        clearResult();
        for (unsigned i = 0; i < args.length(); ++i)
            if (f == MArgList::kInvalidArgIndex || (i != f && i != f + 1)) appendToResult(prefix + args.asString(i));
        return MStatus::kSuccess;
    }
};

// Shows what its flags ask for, in order, and returns success unless -fail is given:
// -error/-warning/-info/-perror text, -progress n (a progress-window run of n steps), -fail.
struct ReportCommand : MPxCommand {
    static void* creator() { return new ReportCommand; }
    MStatus doIt(const MArgList& args) override {
        // Held until the end so that flags after -fail still act: -fail -error boom shows boom and
        // then fails.
        MStatus result = MStatus::kSuccess;
        for (unsigned i = 0; i < args.length(); ++i) {
            const MString flag = args.asString(i);
            // Read ahead for every flag, but only those that take a text step i past it; after
            // -fail this is simply the next flag.
            const MString text = args.asString(i + 1);
            if (flag == "-error")
                MGlobal::displayError(text), ++i;
            else if (flag == "-warning")
                MGlobal::displayWarning(text), ++i;
            else if (flag == "-info")
                MGlobal::displayInfo(text), ++i;
            else if (flag == "-perror")
                MStatus(MStatus::kFailure).perror(text), ++i;
            else if (flag == "-fail")
                result = MStatus::kFailure;
            else if (flag == "-progress") {
                const int steps = args.asInt(++i);
                // The window has one holder at a time; if it is taken, the command ends here and
                // skips the remaining flags.
                if (!MProgressWindow::reserve()) return MStatus::kFailure;
                MProgressWindow::setProgressRange(0, steps);
                MProgressWindow::setTitle("probe");
                MProgressWindow::startProgress();
                // The range ends at steps, so the last call reaches 100%; with 50 steps, k = 25 is
                // halfway. For 0 steps the loop does nothing.
                for (int k = 1; k <= steps; ++k) MProgressWindow::setProgress(k);
                MProgressWindow::endProgress();
            }
        }
        return result;
    }
};

extern "C" __attribute__((visibility("default"))) MStatus initializePlugin(MObject obj) {
    MFnPlugin plugin(obj, "Tests", "1.0", "Any");
    plugin.setName("Probe Plugin");
    // The first registration that fails ends loading with its status. The ids and command names
    // used here have to match those in uninitializePlugin.
    MStatus s = plugin.registerNode("probeArray", MTypeId(0x7f001), ArrayNode::creator, ArrayNode::initialize);
    if (!s) return s;
    s = plugin.registerNode("probe", MTypeId(0x7f002), ProbeNode::creator, ProbeNode::initialize);
    if (!s) return s;
    s = plugin.registerShape("probeShape", MTypeId(0x7f003), ProbeShape::creator, ProbeShape::initialize,
                             ProbeShapeUI::creator);
    if (!s) return s;
    s = plugin.registerCommand("probeEcho", EchoCommand::creator);
    if (!s) return s;
    return plugin.registerCommand("probeReport", ReportCommand::creator);
}

extern "C" __attribute__((visibility("default"))) MStatus uninitializePlugin(MObject obj) {
    MFnPlugin plugin(obj);
    // A shape is a node too, so deregisterNode serves all three ids. A failure returns at once and
    // leaves the rest registered, the commands included.
    for (unsigned id : {0x7f001u, 0x7f002u, 0x7f003u}) {
        MStatus s = plugin.deregisterNode(MTypeId(id));
        if (!s) return s;
    }
    MStatus s = plugin.deregisterCommand("probeEcho");
    if (!s) return s;
    return plugin.deregisterCommand("probeReport");
}
