/*
 * Writes the scene nodes and the objects they drive to text files for use outside Maya. A call
 * makes one Exporter, which checks the arguments, reads the flags and walks the scene nodes; for
 * each it opens the files named after the node and then goes through the driven objects by
 * physical index. An object adds its materials, its own render and tetrahedron files, and a line
 * in the scene or projectile file. Failures that end the export set a shared status and return
 * false up the call chain. The file set is committed only at the end, and only if that status is
 * still success.
 */
#include "ZelExport.h"

#include "OutputFileSet.h"
#include "TetPolyConverter.h"
#include "ZelObjectNode.h"
#include "colladaFile.h"
#include "exportNames.h"
#include "exportObjects.h"
#include "fileSystem.h"
#include "materialListFile.h"
#include "sceneDescriptionFile.h"
#include "tetMeshTextFile.h"
#include "xmlRecords.h"

#include <maya/MArgDatabase.h>
#include <maya/MDagPath.h>
#include <maya/MFloatArray.h>
#include <maya/MFloatVectorArray.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnIntArrayData.h>
#include <maya/MFnMatrixData.h>
#include <maya/MFnMesh.h>
#include <maya/MFnStringData.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>
#include <maya/MItDependencyNodes.h>
#include <maya/MMatrix.h>
#include <maya/MPointArray.h>
#include <maya/MStringArray.h>
#include <maya/MVector.h>

#include <cstdio>
#include <ctime>
#include <new>
#include <string>
#include <vector>

namespace {

// Blind data type id used for the driven flags when the mesh lists its first type as -1.
constexpr int kDrivenBlindDataType = 2003;
// chosen: the material column of an object whose material list yields no record; the engine
// gives such an object its default material.
const char* const kNoMaterial = "default";

// An output file of the export's file set, closed on every way out; its text becomes visible
// only when the whole export succeeded (OutputFileSet::commit).
struct OutFile {
    OutputFileSet* set = nullptr;
    std::FILE* f = nullptr;
    ~OutFile() { close(); }
    // Clearing f makes a second call harmless, so a file can be closed by hand and again by the
    // destructor.
    void close() {
        if (f) set->close(f);
        f = nullptr;
    }
};

class Exporter {
public:
    MStatus run(const MArgList& args);

private:
    // Returns false so that a bool method can record the failure and leave in one statement; the
    // status stays failed for the rest of the call.
    bool fail() {
        status_ = MStatus::kFailure;
        return false;
    }
    bool failCall(const char* call, const MStatus& status) {
        showCallFailure(call, status);
        return fail();
    }
    bool error(const char* text) {
        showCommandError("%s", text);
        return fail();
    }
    bool checkArguments(const MArgList& args);
    void readFlags(const MArgList& args);
    bool open(OutFile& file, const std::string& stem, const char* extension);
    bool exportSceneNode(const MObject& node);
    bool exportObject(unsigned i);
    bool writeRenderMesh(const std::string& name, const MObject& meshObject, const MObject& flagsObject,
                         const MMatrix& m);
    bool findTextures(const MFnDependencyNode& object, bool hasRenderMesh, ObjectLine& line);
    bool shadingTexture(const MPlug& plug, const std::string& label, std::string& path);
    // The one node connected to the named plug of `node`, which must be a dependency node;
    // false after the messages (none for a missing connection when missingText is null).
    bool upstreamNode(const MObject& node, const char* plugName, const char* missingText, const char* notDependencyText,
                      MObject& next);
    bool writeTetMesh(const std::string& name, const MObject& meshObject, const MMatrix& m);

    std::string folder_, separator_;
    std::string vertexShader_ = "defaultVertexShader.cg", fragmentShader_ = "defaultFragmentShader.cg";
    bool materialsOnly_ = false;
    // Empty means no filter, so -s with nothing suitable selected exports the objects as if the
    // flag were absent.
    MObjectArray selected_;
    // Stays null unless -p names a known object and the count is above 0; a null object equals
    // none of the exported nodes.
    MObject projectile_;
    int projectileCount_ = 0;
    OutputFileSet outputs_; // declared before the files it holds, so it outlives them
    OutFile materialFile_, sceneFile_, projectileFile_;
    MStatus status_ = MStatus::kSuccess;

    // The scene node being exported.
    std::string sceneStem_;
    // Three arrays read with the same physical index, which is why their lengths must agree.
    // transforms_ is not looked up in a materials-only export.
    MPlug meshes_, transforms_, materials_;
    bool glueAll_ = false;
    unsigned objectCount_ = 0;
    std::vector<std::string> names_; // per object index; empty for objects not exported
    // Cleared for each scene node, because each has its own material file.
    MaterialNameTable materialNames_;
    TetPolyConverter converter_; // reused for every object of the call
};

bool flagGiven(const MArgList& args, const char* shortName, const char* longName, unsigned& index) {
    index = args.flagIndex(shortName, longName);
    return index != MArgList::kInvalidArgIndex;
}

// Unknown flags, flags without their value and stray arguments fail the command. The one
// argument besides the flags is the projectile count, which follows -p and its object name.
bool Exporter::checkArguments(const MArgList& args) {
    // The syntax is built here just to test the arguments; readFlags takes the values from the
    // argument list itself.
    MSyntax syntax;
    syntax.addFlag("d", "directory", MSyntax::kString);
    syntax.addFlag("v", "vshader", MSyntax::kString);
    syntax.addFlag("f", "fshader", MSyntax::kString);
    syntax.addFlag("m", "materials only");
    syntax.addFlag("s", "select");
    syntax.addFlag("p", "projectile", MSyntax::kString);
    // Lets the parser accept one loose argument as a string, so that a projectile count gets
    // through to the test below.
    syntax.setObjectType(MSyntax::kStringObjects, 0, 1);
    MStatus status;
    const MArgDatabase parsed(syntax, args, &status);
    if (!status) return false;
    MStringArray extra;
    parsed.getObjects(extra);
    if (extra.length() == 0) return true;
    unsigned p = 0;
    int count = 0;
    // For "-p ball 5" the flag is argument 0, the name 1 and the count 2. The loose argument must
    // equal argument 2 and also read as an integer. The length test comes first, so nothing past
    // the end of the list is read.
    if (flagGiven(args, "p", "projectile", p) && p + 2 < args.length() && args.asString(p + 2) == extra[0] &&
        args.get(p + 2, count))
        return true;
    showCommandError("Invalid argument '%s': only a projectile count may follow -p and its object name",
                     extra[0].asChar());
    return false;
}

void Exporter::readFlags(const MArgList& args) {
    unsigned i = 0;
    MStatus status;
    // A flag's value is the argument right after it. Where that cannot be read as a string, the
    // member keeps its default.
    if (flagGiven(args, "d", "directory", i)) {
        const MString folder = args.asString(i + 1, &status);
        if (status) folder_ = folder.asChar();
        separator_ = folderSeparator(folder_);
    }
    if (flagGiven(args, "v", "vshader", i)) {
        const MString name = args.asString(i + 1, &status);
        if (status) vertexShader_ = name.asChar();
    }
    if (flagGiven(args, "f", "fshader", i)) {
        const MString name = args.asString(i + 1, &status);
        if (status) fragmentShader_ = name.asChar();
    }
    materialsOnly_ = flagGiven(args, "m", "materials only", i);
    if (flagGiven(args, "s", "select", i)) {
        MSelectionList list;
        MGlobal::getActiveSelectionList(list);
        findExportObjects(selected_, list);
        if (selected_.length() == 0) showCommandInfo("WARNING: -s option specified, but nothing selected");
    }
    if (flagGiven(args, "p", "projectile", i)) {
        const MString name = args.asString(i + 1, &status);
        MObjectArray candidates;
        MSelectionList list;
        list.clear();
        if (status && MGlobal::getSelectionListByName(name, list)) findExportObjects(candidates, list);
        if (candidates.length() == 0) {
            showCommandInfo("WARNING: No ZelObjectNode matches \"%s\"", name.asChar());
            // projectileCount_ is still 0 here, so the export goes on without a projectile file.
            return;
        }
        // Without a readable count there are 3 projectiles, and a count below 1 becomes 0. The
        // else branch sets 3 again in case the failed read changed the variable.
        int count = 3;
        if (args.get(i + 2, count))
            count = count < 1 ? 0 : count;
        else
            count = 3;
        projectileCount_ = count;
        // With a count of 0 the object is not singled out and goes into the scene file like the
        // others.
        if (count != 0) projectile_ = candidates[0];
    }
}

bool Exporter::open(OutFile& file, const std::string& stem, const char* extension) {
    // A -d folder that does not exist yet is made, as a file dialog's new folder would be.
    if (!folder_.empty() && !makeDirectories(folder_)) {
        showCommandError("ZEL: cannot create the export folder '%s' (is its parent writable?)", folder_.c_str());
        return fail();
    }
    const std::string path = folder_ + separator_ + stem + extension;
    // Must be set along with f, because close() hands the file back through this pointer.
    file.set = &outputs_;
    file.f = outputs_.open(path);
    if (file.f) return true;
    showCommandError("ZEL: cannot open %s for writing", path.c_str());
    return fail();
}

MStatus Exporter::run(const MArgList& args) {
    showCommandInfo("zelexport command executed");
    // checkArguments does not touch the status, so the comma expression records the failure before
    // returning it.
    if (!checkArguments(args)) return fail(), status_;
    readFlags(args);
    bool anySceneNode = false;
    // Looks at every dependency node, so a scene with several scene nodes gets a set of files for
    // each. The first one that fails ends the walk.
    for (MItDependencyNodes it; !it.isDone(); it.next()) {
        if (!isSceneNode(it.item())) continue;
        anySceneNode = true;
        if (!exportSceneNode(it.item())) break;
    }
    if (!anySceneNode) {
        // Nothing written is a failure, not a finished export.
        error("no ZELScene node in the scene: there is nothing to export");
        return status_;
    }
    showCommandInfo("export finished");
    // These three files stay open across objects, unlike the mesh files, which close when their
    // writer returns. They have to be closed before the commit so that their buffered text is
    // complete.
    materialFile_.close();
    sceneFile_.close();
    projectileFile_.close();
    // chosen: an export that failed anywhere writes nothing, so no set of files mixes this
    // run's output with an earlier run's.
    std::string failedPath;
    // After a failure the commit is skipped altogether. A commit that fails itself names the path
    // and turns the result into a failure.
    if (status_ == MStatus::kSuccess && !outputs_.commit(&failedPath)) {
        showCommandError("Error: Cannot write %s\n", failedPath.c_str());
        status_ = MStatus::kFailure;
    }
    return status_;
}

bool Exporter::exportSceneNode(const MObject& node) {
    MFnDependencyNode fn(node);
    const std::string nodeName = fn.name().asChar();
    sceneStem_ = fileStem(nodeName);
    // The member may still hold the previous scene node's file; open() would overwrite the pointer
    // and leave that file open.
    materialFile_.close();
    if (!open(materialFile_, sceneStem_, ".zel_material")) return false;
    writeMaterialListHeader(materialFile_.f, nodeName);
    if (!materialsOnly_) {
        // readFlags leaves the count at 0 unless -p matched an object, so a call without a
        // projectile creates no .projectile file.
        if (projectileCount_ != 0) {
            projectileFile_.close();
            if (!open(projectileFile_, sceneStem_, ".projectile")) return false;
            writeDescriptionHeader(projectileFile_.f, DescriptionKind::Projectile, nodeName);
        }
        sceneFile_.close();
        if (!open(sceneFile_, sceneStem_, ".scene")) return false;
        writeDescriptionHeader(sceneFile_.f, DescriptionKind::Scene, nodeName);
    }

    MStatus status;
    meshes_ = fn.findPlug("drivenTetMesh", true, &status);
    if (!status) return failCall("findPlug", status);
    objectCount_ = meshes_.numElements(&status);
    if (!status) return failCall("numElements", status);
    if (!materialsOnly_) {
        transforms_ = fn.findPlug("drivenTetTransform", true, &status);
        if (!status) return failCall("findPlug", status);
        const unsigned count = transforms_.numElements(&status);
        if (!status) return failCall("numElements", status);
        // Objects are paired by physical index, so 3 shapes with 2 transforms would leave object 2
        // without a matrix. The same test on the materials below also holds in a materials-only
        // export, which needs no transforms.
        if (count != objectCount_) {
            showCommandError("Error: scene has %d shapes but %d transforms", int(objectCount_), int(count));
            return fail();
        }
    }
    materials_ = fn.findPlug("drivenTetMaterials", true, &status);
    if (!status) return failCall("findPlug", status);
    const unsigned count = materials_.numElements(&status);
    if (!status) return failCall("numElements", status);
    if (count != objectCount_) {
        showCommandError("Error: scene has %d shapes but %d physical materials", int(objectCount_), int(count));
        return fail();
    }
    // One value for the scene node; it is copied into the line of each of its objects.
    const MPlug glue = fn.findPlug("glueAll", true, &status);
    if (!status) return failCall("findPlug", status);
    status = glue.getValue(glueAll_);
    if (!status) return failCall("getValue", status);

    // Sized before the loop because exportObject stores its name by index and passes the names so
    // far to exportObjectName. Assigning also drops the previous scene node's names.
    names_.assign(objectCount_, std::string());
    materialNames_.clear();
    for (unsigned i = 0; i < objectCount_; ++i)
        if (!exportObject(i)) return false;
    return true;
}

// Exports the object at physical index i. The materials come first, before the selection test, so
// the material file also covers objects that -s leaves out. The object's line is written last,
// once its mesh files and textures are done. Returning true can therefore mean exported, filtered
// out or materials only; false ends the export.
bool Exporter::exportObject(unsigned i) {
    showCommandInfo("doing object %d of %d", int(i + 1), int(objectCount_));
    MStatus status;
    const MPlug materialElement = materials_.elementByPhysicalIndex(i, &status);
    if (!status) return failCall("elementByPhysicalIndex", status);
    MObject data;
    status = materialElement.getValue(data);
    if (!status) return failCall("getValue", status);
    MFnStringData text(data, &status);
    if (!status) return failCall("MFnStringData", status);
    std::vector<MaterialRecord> records;
    readMaterialList(records, text.string().asChar());
    const long first = registerObjectMaterials(materialFile_.f, materialNames_, records);
    const std::string material = first >= 0 ? materialNames_.name(size_t(first)) : kNoMaterial;
    // Object 0 alone supplies the scene's material line, even if -s leaves that object out. It is
    // written here so that it precedes the first object line; if object 0 has no material record,
    // there is no such line.
    if (i == 0 && first >= 0 && !materialsOnly_) writeSceneMaterialLine(sceneFile_.f, sceneStem_, material);
    // Nothing past this point may run in a materials-only export: the scene file is not open and
    // transforms_ is not set.
    if (materialsOnly_) return true;

    MObject objectNode;
    // The result is 0 when a node was found, 2 when the plug has no connection and 1 for a failed
    // call. The material connection also identifies the object node for the rest of the export.
    const int found = connectedNode(materialElement, objectNode, status);
    if (found == 2) showCommandError("drivenTetMaterials[%d] attribute has no connection", int(i));
    if (found != 0) return fail();
    // The projectile is exported even when it is not part of the selection. Filtered objects keep
    // an empty entry in names_.
    if (selected_.length() != 0 && !containsNode(selected_, objectNode) && !(objectNode == projectile_)) return true;
    if (!objectNode.hasFn(MFn::kDagNode)) return error("Error: ZelObjectNode is not a DAG node");

    MDagPath path;
    status = MDagPath::getAPathTo(objectNode, path);
    if (!status) return failCall("getAPathTo", status);
    // Drops the node itself from the path, so the name comes from the transform above it:
    // |group|ball|ballShape becomes |group|ball.
    status = path.pop(1);
    if (!status) return failCall("pop", status);
    const std::string pathText = objectPathText(path.fullPathName().asChar());
    showCommandInfo("  name is %s", pathText.c_str());
    const std::string name = exportObjectName(pathText, names_);
    names_[i] = name;

    if (!objectNode.hasFn(MFn::kPluginDependNode))
        return error("Error: ZelObjectNode is not a plug-in dependency node");
    MFnDependencyNode object(objectNode);
    // Another plug-in's node could also feed the material plug; the id test makes sure that the
    // attributes looked up below belong to the expected type.
    if (object.typeId() != ZelObjectNode::id) {
        showCommandError("Error: ZelObjectNode id %d != %d", int(object.typeId().id()), int(ZelObjectNode::id.id()));
        return fail();
    }

    MMatrix matrix;
    if (!readElementMatrix(transforms_, i, matrix)) return fail();

    ObjectLine line;
    const MPlug selfCollision = object.findPlug("selfCollision", true, &status);
    if (!status) return failCall("findPlug", status);
    status = selfCollision.getValue(line.selfCollision);
    if (!status) return failCall("getValue", status);

    // A plug that holds no value reads as a null object here; it counts as a failed read.
    MObject preparedMesh, preparedFlags;
    const MPlug meshPlug = object.findPlug("preparedMeshes", true, &status);
    if (!status) return failCall("findPlug", status);
    const MPlug flagsPlug = object.findPlug("preparedFlags", true, &status);
    if (!status) return failCall("findPlug", status);
    const bool meshRead = meshPlug.getValue(preparedMesh) && !preparedMesh.isNull();
    const bool flagsRead = flagsPlug.getValue(preparedFlags) && !preparedFlags.isNull();
    // An object the scene gave no render mesh (neither input connected nor set) is exported
    // with its tetrahedra only, as it asks; the warnings are for a render mesh that is missing.
    const bool noneGiven = !meshRead && !flagsRead && !meshPlug.isConnected() && !flagsPlug.isConnected();
    if (!meshRead && !noneGiven) showCommandInfo("WARNING: \"preparedMeshes\" attribute has no value");
    if (!flagsRead && !noneGiven) showCommandInfo("WARNING: \"preparedFlags\" attribute has no value");
    // The two belong together: a mesh without flags is exported with its tetrahedra only, after
    // the warning above.
    line.hasRenderMesh = meshRead && flagsRead;
    if (line.hasRenderMesh && !writeRenderMesh(name, preparedMesh, preparedFlags, matrix)) return false;
    if (!findTextures(object, line.hasRenderMesh, line)) return false;

    const MPlug meshElement = meshes_.elementByPhysicalIndex(i, &status);
    if (!status) return failCall("elementByPhysicalIndex", status);
    MObject tetMesh;
    status = meshElement.getValue(tetMesh);
    if (!status) return failCall("getValue", status);
    if (!writeTetMesh(name, tetMesh, matrix)) return false;

    line.name = name;
    line.vertexShader = vertexShader_;
    line.fragmentShader = fragmentShader_;
    line.material = material;
    line.glueAll = glueAll_;
    // The projectile goes to its own file and not to the scene file. A count of 3 writes the same
    // line three times, while its mesh files are written once.
    if (objectNode == projectile_) {
        for (int k = 0; k < projectileCount_; ++k) writeObjectLine(projectileFile_.f, line);
    } else {
        writeObjectLine(sceneFile_.f, line);
    }
    return true;
}

// Collects the whole mesh into flat arrays and opens the .dae file only after the last read from
// Maya, so a mesh that cannot be read creates no file. Positions and directions are stored already
// transformed by m; the index arrays hold one entry per face corner, in face order.
bool Exporter::writeRenderMesh(const std::string& name, const MObject& meshObject, const MObject& flagsObject,
                               const MMatrix& m) {
    MStatus status;
    MFnMesh mesh(meshObject, &status);
    if (!status) return failCall("MFnMesh", status);
    MFnIntArrayData flagsFn(flagsObject, &status);
    if (!status) return failCall("MFnIntArrayData", status);
    const MIntArray flags = flagsFn.array();
    const int vertexCount = mesh.numVertices();
    const int normalCount = mesh.numNormals();
    const int faceCount = mesh.numPolygons();

    ColladaMesh out;
    for (int f = 0; f < faceCount; ++f) {
        const int size = mesh.polygonVertexCount(f, &status);
        if (!status) return failCall("polygonVertexCount", status);
        out.faceSizes.push_back(size);
    }
    MPointArray points;
    mesh.getPoints(points, MSpace::kObject);
    // The corner indices written later point into this array, so a short answer from Maya ends the
    // export here.
    if (int(points.length()) != vertexCount) {
        showCommandError("Error: getPoints() returned %d vertices, but numVertices() returned %d", int(points.length()),
                         vertexCount);
        return fail();
    }
    MFloatVectorArray normals, tangents, binormals;
    mesh.getNormals(normals, MSpace::kObject);
    if (int(normals.length()) != normalCount) {
        showCommandError("Error: getNormals() returned %d normals, but numNormals() returned %d", int(normals.length()),
                         normalCount);
        return fail();
    }
    mesh.getTangents(tangents, MSpace::kObject);
    if (tangents.length() != 0) {
        mesh.getBinormals(binormals, MSpace::kObject);
        // Tangents and binormals share one index list, tangentIds, so both arrays must have the
        // same length. A mesh without tangents is accepted with a warning.
        if (binormals.length() != tangents.length()) {
            showCommandError("Error: number of tangents (%d) != number of binormals (%d)", int(tangents.length()),
                             int(binormals.length()));
            return fail();
        }
    } else {
        showCommandInfo("WARNING: no tangents");
    }

    // Directions follow the transpose of the adjoint, which keeps them perpendicular to the
    // transformed surface; they are not renormalised.
    const MMatrix normalMatrix = m.adjoint().transpose();
    for (unsigned k = 0; k < points.length(); ++k) {
        const MPoint p = points[k] * m;
        out.positions.insert(out.positions.end(), {p.x, p.y, p.z});
    }
    // Multiplying an MVector leaves translation out. For a scale of (2, 1, 1) the matrix is
    // diag(1, 2, 2) and the normal (1, 1, 0) becomes (1, 2, 0), which is still perpendicular to
    // the surface direction (1, -1, 0), now (2, -1, 0).
    auto directions = [&](const MFloatVectorArray& in, std::vector<double>& to) {
        for (unsigned k = 0; k < in.length(); ++k) {
            const MVector v = MVector(in[k]) * normalMatrix;
            to.insert(to.end(), {v.x, v.y, v.z});
        }
    };
    directions(normals, out.normals);
    directions(tangents, out.tangents);
    directions(binormals, out.binormals);

    // A UV set without UVs is left out: its TEXCOORD indices could only point into an empty
    // source, which no reader accepts. The sets written keep Maya's order.
    MStringArray allSetNames, setNames;
    mesh.getUVSetNames(allSetNames);
    for (unsigned s = 0; s < allSetNames.length(); ++s) {
        ColladaUVSet set;
        set.name = allSetNames[s].asChar();
        MFloatArray u, v;
        mesh.getUVs(u, v, &allSetNames[s]);
        // Interleaves the pairs as u, v and stops at the shorter array.
        for (unsigned k = 0; k < u.length() && k < v.length(); ++k) set.uv.insert(set.uv.end(), {u[k], v[k]});
        if (set.uv.empty()) continue;
        // setNames and out.uvSets must grow together, since the corner loop uses one index for
        // both. If the first of two sets is empty, the second gets index 0 in both.
        setNames.append(allSetNames[s]);
        out.uvSets.push_back(std::move(set));
    }
    for (int f = 0; f < faceCount; ++f) {
        MIntArray vertices, normalIds;
        mesh.getPolygonVertices(f, vertices);
        mesh.getFaceNormalIds(f, normalIds);
        for (unsigned l = 0; l < vertices.length(); ++l) {
            out.vertexIds.push_back(vertices[l]);
            // -1 marks a corner without a normal and keeps this list as long as vertexIds.
            out.normalIds.push_back(l < normalIds.length() ? normalIds[l] : -1);
            // Takes the mesh-wide vertex id, whereas the UV query below takes the corner's place
            // in the face. For a quad on vertices 10 to 13, corner 2 asks here with 12 and there
            // with 2.
            if (!out.tangents.empty()) out.tangentIds.push_back(mesh.getTangentId(f, vertices[l]));
            for (unsigned s = 0; s < setNames.length(); ++s) {
                int uvId = -1;
                // An unmapped corner gets -1 instead of being skipped, so each UV set has one id
                // per corner. The value is set again because the failed call may have changed it.
                if (!mesh.getPolygonUVid(f, int(l), uvId, &setNames[s])) uvId = -1;
                out.uvSets[s].ids.push_back(uvId);
            }
        }
    }
    for (unsigned k = 0; k < flags.length(); ++k) out.flags.push_back(flags[k]);

    OutFile file;
    if (!open(file, name, ".dae")) return false;
    std::string problem;
    if (!writeColladaFile(file.f, name, out, colladaDate(std::time(nullptr)), problem)) return error(problem.c_str());
    return true;
}

// Follows outputSurface to the render mesh and looks up the textures of its first instance.
// Trouble up to the instance plug ends the export; after that, failed calls are reported and the
// object is exported with whatever textures were found.
bool Exporter::findTextures(const MFnDependencyNode& object, bool hasRenderMesh, ObjectLine& line) {
    MStatus status;
    const MPlug output = object.findPlug("outputSurface", true, &status);
    if (!status) return failCall("findPlug", status);
    MObject surface;
    const int found = connectedNode(output, surface, status);
    if (found == 1) return fail();
    // A missing surface is an error only if a render mesh was written; an object with tetrahedra
    // only has nothing to texture.
    if (found == 2) return hasRenderMesh ? error("outputSurface attribute has no connection") : true;
    if (!surface.hasFn(MFn::kMesh)) return error("Error: outSurfNode is not a mesh node");
    MFnDependencyNode surfaceFn(surface);
    const MPlug groups = surfaceFn.findPlug("instObjGroups", true, &status);
    if (!status) return failCall("findPlug", status);
    const MPlug instance = groups.elementByPhysicalIndex(0, &status);
    if (!status) return failCall("elementByPhysicalIndex", status);

    const bool compound = instance.isCompound(&status);
    if (!status) {
        showCallFailure("isCompound", status);
        return true;
    }
    if (compound) {
        // Connected children mean that materials are assigned to groups of faces. Without them the
        // assignment is on the instance plug itself, which the last lookup of this method handles.
        const unsigned connected = instance.numConnectedChildren(&status);
        if (!status) {
            showCallFailure("numConnectedChildren", status);
        } else if (connected > 0) {
            const MPlug objectGroups = instance.child(0, &status);
            if (!status) {
                showCallFailure("child", status);
            } else {
                // The object line has room for two textures, so just the first two face groups are
                // looked up, and entry k belongs to group k. A group that cannot be read does not
                // stop the other.
                for (unsigned k = 0; k < 2; ++k) {
                    const MPlug group = objectGroups.elementByPhysicalIndex(k, &status);
                    if (!status) {
                        showCallFailure("elementByPhysicalIndex", status);
                        continue;
                    }
                    const std::string label = "instObjGroups[0].objectGroups[" + std::to_string(k) + "]";
                    line.textureFound[k] = shadingTexture(group, label, line.texturePath[k]);
                }
                return true;
            }
        }
    }
    // Reached when no face group is connected, and also when the calls above failed: the whole
    // instance is then tried as a single assignment.
    line.textureFound[0] = shadingTexture(instance, "instObjGroups[0]", line.texturePath[0]);
    return true;
}

// One step up the shading network. Its failures return false without setting the export's status,
// so they cost the object its texture and not the export.
bool Exporter::upstreamNode(const MObject& node, const char* plugName, const char* missingText,
                            const char* notDependencyText, MObject& next) {
    MStatus status;
    const MPlug plug = MFnDependencyNode(node).findPlug(plugName, true, &status);
    if (!status) {
        showCallFailure("findPlug", status);
        return false;
    }
    const int found = connectedNode(plug, next, status);
    // The caller passes null where a missing connection is normal, as for the colour of a shader
    // without a texture.
    if (found == 2 && missingText) showCommandError("%s", missingText);
    if (found != 0) return false;
    if (!next.hasFn(MFn::kDependencyNode)) {
        showCommandError("%s", notDependencyText);
        return false;
    }
    return true;
}

// Walks from the shading group plug to the surface shader, on to the node feeding its color, and
// reads that node's fileTextureName. A break in this chain returns false and leaves path
// unchanged; the export itself goes on.
bool Exporter::shadingTexture(const MPlug& plug, const std::string& label, std::string& path) {
    MStatus status;
    MObject group, shader, texture;
    const int found = connectedNode(plug, group, status);
    if (found == 2) showCommandError("%s attribute has no connection", label.c_str());
    if (found != 0) return false;
    if (!group.hasFn(MFn::kDependencyNode)) {
        showCommandError("Error: shadingGroupNode is not a dependency node");
        return false;
    }
    // The order matters: the second call starts from the shader that the first one fills in, and
    // the || skips it when the first fails.
    if (!upstreamNode(group, "surfaceShader", "surfaceShader attribute has no connection",
                      "Error: surfShaderNode is not a dependency node", shader) ||
        !upstreamNode(shader, "color", nullptr, "Error: colorNode is not a dependency node", texture))
        return false;
    // A colour node without this attribute, such as a procedural texture, ends up here; it is
    // reported and counts as no texture.
    const MPlug fileName = MFnDependencyNode(texture).findPlug("fileTextureName", true, &status);
    if (!status) {
        showCallFailure("findPlug", status);
        return false;
    }
    MString value;
    if (!fileName.getValue(value)) {
        showCommandInfo("WARNING: \"fileTextureName\" attribute has no value");
        return false;
    }
    path = value.asChar();
    return true;
}

// Rebuilds the tetrahedra from the triangles of the driven mesh, transforms the points, and adds a
// driven value per vertex from the mesh's blind data. The file is opened once these are ready.
bool Exporter::writeTetMesh(const std::string& name, const MObject& meshObject, const MMatrix& m) {
    MPointArray points;
    std::vector<int> triangles;
    if (!readTetMeshTriangles(meshObject, points, triangles)) return fail();
    MFnMesh mesh(meshObject);
    const int vertexCount = int(points.length());
    // Three indices make a triangle, so 12 entries are 4 triangles.
    const int faceCount = int(triangles.size() / 3);
    if (converter_.reverseAsPolyMesh(faceCount, triangles.data()) != 0)
        return error("Error: reverseAsPolyMesh() failed");

    std::vector<double> positions;
    positions.reserve(size_t(vertexCount) * 3);
    for (unsigned k = 0; k < points.length(); ++k) {
        // The same matrix as for the render mesh, so the two files of an object stay aligned.
        const MPoint p = points[k] * m;
        positions.insert(positions.end(), {p.x, p.y, p.z});
    }

    MIntArray types;
    MStatus status = mesh.getBlindDataTypes(MFn::kMeshVertComponent, types);
    if (!status) return failCall("getBlindDataTypes", status);
    if (types.length() == 0) return error("Error: no blind data found on driven mesh");
    // Only the first listed type is used.
    const int type = types[0] == -1 ? kDrivenBlindDataType : types[0];
    MIntArray vertices, values;
    status = mesh.getIntBlindData(MFn::kMeshVertComponent, type, "driven", vertices, values);
    if (!status) return failCall("getIntBlindData", status);
    // Vertices without blind data keep 0, and ids outside the mesh are ignored. With 5 vertices,
    // ids 1 and 9 and values 1 and 1, the result is 0, 1, 0, 0, 0.
    std::vector<int> driven(size_t(vertexCount), 0);
    for (unsigned k = 0; k < vertices.length() && k < values.length(); ++k)
        if (vertices[k] >= 0 && vertices[k] < vertexCount) driven[size_t(vertices[k])] = values[k];

    OutFile file;
    if (!open(file, name, ".vtm")) return false;
    // A mesh without faces leaves the converter as the previous object left it: no tetrahedra.
    const int tetCount = faceCount == 0 ? 0 : converter_.tetCount;
    // The tetrahedra are read straight from the converter's storage, so they must be written
    // before the converter takes the next object.
    writeTetMeshText(file.f, vertexCount, positions.data(), tetCount, converter_.tets, driven.data());
    return true;
}

} // namespace

void* ZelExport::creator() { return new ZelExport; }

MStatus ZelExport::doIt(const MArgList& args) {
    clearResult();
    // Working arrays are standard containers: running out of memory ends the export with a
    // message instead of an exception leaving the command (the files close as it unwinds).
    try {
        // Made anew for each call, so no flag, name or status carries over. Being inside the try
        // block, it is destroyed before the handler prints its messages.
        Exporter exporter;
        return exporter.run(args);
    } catch (const std::bad_alloc&) {
        showCommandError("Error: out of memory");
        showCommandInfo("export finished");
        return MStatus::kFailure;
    }
}
