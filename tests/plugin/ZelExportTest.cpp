// The export command through the host: files of a scene with a rendered and an unrendered
// object, the selection and projectile flags, and the errors that stop an export.
#include "exportObjects.h"
#include "sceneObjects.h"

#include "xmlRecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

using namespace sceneObjects;

namespace {

// Every index of each polygon list points into the source its input names: per offset, below
// the accessor count of every source at that offset (VERTEX through the vertices element).
void expectIndicesWithinSources(const TiXmlElement& dae) {
    // The keys carry the leading "#" so that an input's source attribute can be looked up just as
    // it is written in the file.
    std::map<std::string, long> counts; // "#source id" -> accessor count
    for (const TiXmlElement* source : findXmlElements(dae, "source")) {
        const std::vector<const TiXmlElement*> accessors = findXmlElements(*source, "accessor");
        // A failed ASSERT returns from this helper only. The calling test goes on, but it is still
        // marked as failed.
        ASSERT_EQ(accessors.size(), 1u) << xmlAttribute(*source, "id");
        counts["#" + xmlAttribute(*source, "id")] = std::stol(xmlAttribute(*accessors[0], "count"));
    }
    // This pass has to follow the one above, because it looks up source counts. A VERTEX input
    // names the vertices element and not a source, so that element's id is entered with the
    // accessor count of the source it refers to. The polylist loop can then treat both kinds of
    // input alike.
    for (const TiXmlElement* vertices : findXmlElements(dae, "vertices"))
        for (const TiXmlElement* input : findXmlElements(*vertices, "input")) {
            ASSERT_TRUE(counts.count(xmlAttribute(*input, "source"))) << xmlAttribute(*input, "source");
            counts["#" + xmlAttribute(*vertices, "id")] = counts[xmlAttribute(*input, "source")];
        }
    const std::vector<const TiXmlElement*> polylists = findXmlElements(dae, "polylist");
    ASSERT_FALSE(polylists.empty());
    for (const TiXmlElement* polylist : polylists) {
        std::vector<long> limit; // per offset
        for (const TiXmlElement* input : findXmlElements(*polylist, "input")) {
            const size_t offset = std::stoul(xmlAttribute(*input, "offset"));
            const std::string source = xmlAttribute(*input, "source");
            ASSERT_TRUE(counts.count(source)) << source;
            // An offset that no input names keeps the largest long, so a gap in the offsets sets
            // no bound of its own.
            if (limit.size() <= offset) limit.resize(offset + 1, std::numeric_limits<long>::max());
            // Inputs may share an offset, and one index then reads from several sources, so the
            // smallest count is the bound. With counts of 24 and 14 at the same offset, index 14
            // is already too large.
            limit[offset] = std::min(limit[offset], counts[source]);
        }
        ASSERT_FALSE(limit.empty());
        // The vcount list holds the number of corners of each polygon. Six quads add up to 24
        // corners.
        long corners = 0;
        std::istringstream vcount(xmlText(*findXmlElements(*polylist, "vcount").at(0)));
        for (long n = 0; vcount >> n;) corners += n;
        std::istringstream p(xmlText(*findXmlElements(*polylist, "p").at(0)));
        long read = 0;
        // The p list holds one index per offset for each corner, one after the other. With 3
        // offsets, number 7 belongs to offset 7 % 3 = 1 of the third corner.
        for (long index = 0; p >> index; ++read) {
            const size_t offset = size_t(read) % limit.size();
            EXPECT_GE(index, 0) << "offset " << offset << ", number " << read;
            EXPECT_LT(index, limit[offset]) << "offset " << offset << ", number " << read;
        }
        // The loop also ends at text that is not a number. Reaching the end of the stream shows
        // that the whole list was read.
        EXPECT_TRUE(p.eof());
        // A short or overlong list would shift the offsets without leaving the bounds, so the
        // length is checked too: 24 corners with 3 offsets need 72 numbers.
        EXPECT_EQ(read, corners * long(limit.size()));
    }
}

// Fixture for the export tests. SetUp leaves a loaded plugin, a fresh folder holding only tet.obj,
// and an empty scene node. A test calls buildScene itself, so it can change or delete the node
// first, or build the scene again after "file -new".
class Export : public PluginHost {
protected:
    void SetUp() override {
        PluginHost::SetUp();
        ASSERT_TRUE(load().status);
        dir = freshFolder("export");
        // The input mesh lies in the export folder itself, so that folder has one entry before an
        // export. WithoutSceneNodeFailsAndWritesNothing counts on this.
        tet = tetObj(dir + "/tet.obj", kUnitTetPoints, {{0, 1, 2, 3}});
        ASSERT_TRUE(h.run("createNode ZELScene -n scene1").status);
    }
    // rock at index 0 (vertex 2 driven, moved by 10 in x) with a prepared cube as render mesh
    // shaded by a file texture; pebble at index 1 with neither.
    void buildScene() {
        // Vertex 2 is the third vertex, so the third mark at the end of rock.vtm is the one
        // expected to be 1.
        const std::vector<int> rockDriven = {2}, none = {};
        ASSERT_TRUE(addObject(h, "scene1", "rock", 0, tet, 10, &rockDriven));
        ASSERT_TRUE(addObject(h, "scene1", "pebble", 1, tet, 0, &none));
        std::string flags = "setAttr rockShape.preparedFlags -type Int32Array 24";
        // The first flag is the lowest int, the others are 1 to 23. It is written as a subtraction
        // because 2147483648 does not fit an int, and the minus sign would be applied only after
        // the literal.
        for (int i = 0; i < 24; ++i) flags += " " + std::to_string(i == 0 ? -2147483647 - 1 : i);
        ASSERT_TRUE(
            h.run("polyCube -n box; connectAttr boxShape.outMesh rockShape.preparedMeshes;" + flags +
                  "; createNode mesh -n rockRender -p rock; connectAttr rockShape.outputSurface rockRender.inMesh;"
                  "createNode shadingEngine -n sg; createNode lambert -n lam; createNode file -n tex;"
                  "setAttr tex.fileTextureName -type string \"C:/tex/wood.bmp\";"
                  "connectAttr tex.outColor lam.color; connectAttr lam.outColor sg.surfaceShader;"
                  "connectAttr rockRender.instObjGroups[0] sg.dagSetMembers[0]")
                .status);
        // Building the scene may leave messages of its own. They are dropped here so that a test
        // sees those of the command it runs.
        h.clearMessages();
    }
    std::string file(const std::string& name) { return readFile(dir + "/" + name); }
    bool exists(const std::string& name) { return std::filesystem::exists(dir + "/" + name); }
    // Gives the option text if the plug is on, else nothing. The expected scene line thus follows
    // the node's current value and does not depend on what the attribute's default is.
    std::string tail(const std::string& plug, const char* on) { return get(plug) == "1" ? on : ""; }

    std::string dir, tet;
};

TEST_F(Export, WritesEveryFileOfTheSceneAndTheyReadBack) {
    buildScene();
    ASSERT_TRUE(h.run("zelExport -d \"" + dir + "\"").status) << ::testing::PrintToString(commandErrors(h));
    EXPECT_TRUE(commandErrors(h).empty()) << ::testing::PrintToString(commandErrors(h));
    const std::vector<std::string> infos = h.messageTexts("info");
    ASSERT_FALSE(infos.empty());
    // The first and last info messages frame the run, whatever is reported between them.
    EXPECT_EQ(infos.front(), "zelexport command executed");
    EXPECT_EQ(infos.back(), "export finished");
    // pebble has no render mesh because the scene connected none: nothing to warn about.
    for (const std::string& info : infos) EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;

    const std::string materials = file("scene1.zel_material");
    // rfind with position 0 can match only at the start, so this is a test for the beginning of
    // the text.
    EXPECT_EQ(materials.rfind("#\n# ZEL Materials file exported from Maya node \"scene1\"\n#\nrockMat, ", 0), 0u)
        << materials;
    EXPECT_NE(materials.find("\npebbleMat, "), std::string::npos);
    // Three header lines and one line for each of the two materials make five line ends.
    EXPECT_EQ(std::count(materials.begin(), materials.end(), '\n'), 5);

    const std::string glue = tail("scene1.glueAll", " -glue 1 1");
    const std::string scene = file("scene1.scene");
    // The whole file is compared. The texture's full path appears only in the comment line, while
    // rock's line uses the bare file name. Pebble has no render mesh, so its line goes from the
    // .vtm straight to the shaders, with no .dae and no texture.
    EXPECT_EQ(scene,
              "#\n# ZEL scene file exported from Maya node \"scene1\"\n#\nscene1.zel_material rockMat\n\n"
              "# wood.bmp => \"C:/tex/wood.bmp\"\n"
              "rock.vtm rock.dae wood.bmp defaultVertexShader.cg defaultFragmentShader.cg rockMat" +
                  tail("rockShape.selfCollision", " -selfcollision") + glue +
                  "\npebble.vtm defaultVertexShader.cg defaultFragmentShader.cg pebbleMat" +
                  tail("pebbleShape.selfCollision", " -selfcollision") + glue + "\n");
    // Without -p there is no projectile file, and an object without a render mesh gets no .dae.
    EXPECT_FALSE(exists("scene1.projectile"));
    EXPECT_FALSE(exists("pebble.dae"));

    // The file starts with 4 points and 1 tetrahedron. The points follow with the object's matrix
    // applied, so x is 10 or 11, then the four corner indices and one mark per vertex. The third
    // mark is 1 for driven vertex 2.
    EXPECT_EQ(file("rock.vtm"), "4\n1\n0\n\n10 0 0\n10 1 0\n11 0 0\n10 0 1\n\n0 1 2 3\n# 0\n# 0\n# 1\n# 0\n");
    EXPECT_EQ(file("pebble.vtm"), "4\n1\n0\n\n0 0 0\n0 1 0\n1 0 0\n0 0 1\n\n0 1 2 3\n# 0\n# 0\n# 0\n# 0\n");

    XmlElementPtr dae = parseXmlDocument(file("rock.dae"));
    ASSERT_TRUE(dae);
    const std::vector<const TiXmlElement*> geometries = findXmlElements(*dae, "geometry");
    ASSERT_EQ(geometries.size(), 1u);
    EXPECT_EQ(xmlAttribute(*geometries[0], "id"), "rock");
    const std::vector<const TiXmlElement*> arrays = findXmlElements(*dae, "float_array");
    ASSERT_FALSE(arrays.empty());
    EXPECT_EQ(xmlAttribute(*arrays[0], "id"), "rock-position-array");
    // The cube has 8 vertices with 3 coordinates each, which makes 24 numbers.
    EXPECT_EQ(xmlAttribute(*arrays[0], "count"), "24");
    std::istringstream positions(xmlText(*arrays[0]));
    double x = 0, minX = 1e9;
    // The numbers run x, y, z, x, y, z, so every third one from the start is an x. The smallest is
    // 10 - 0.5 = 9.5.
    for (int k = 0; positions >> x; ++k)
        if (k % 3 == 0) minX = std::min(minX, x);
    EXPECT_EQ(minX, 9.5); // the unit cube around the origin, moved by the object's matrix
    // The cube's quads are written as they are: 6 polygons, where triangles would give 12.
    EXPECT_EQ(xmlAttribute(*findXmlElements(*dae, "polylist")[0], "count"), "6");
    const std::vector<const TiXmlElement*> ints = findXmlElements(*dae, "int_array");
    ASSERT_EQ(ints.size(), 1u);
    EXPECT_EQ(xmlAttribute(*ints[0], "id"), "rock-flag-array");
    EXPECT_EQ(xmlAttribute(*ints[0], "count"), "24");
    // The lowest int has 11 characters with its sign. The 12th is the space, which shows that the
    // number ends there and was not changed on its way through the node.
    EXPECT_EQ(xmlText(*ints[0]).substr(0, 12), "-2147483648 ");
    expectIndicesWithinSources(*dae);
}

// A UV set without UVs (as a mesh made by MFnMesh::create carries) is left out of the file;
// the sets that hold UVs are written and every index stays inside its source.
TEST_F(Export, EmptyUVSetIsLeftOutAndEveryIndexIsInsideItsSource) {
    // The cube gets two more UV sets: emptySet, which holds no UVs, and second, a copy of map1.
    // The empty one is made between the two filled ones, so leaving it out could show as a gap in
    // the numbering.
    buildScene();
    ASSERT_TRUE(
        h.run("polyUVSet -create -uvSet emptySet boxShape; polyUVSet -copy -uvSet map1 -newUVSet second boxShape")
            .status);
    ASSERT_TRUE(h.run("zelExport -d \"" + dir + "\"").status) << ::testing::PrintToString(commandErrors(h));
    XmlElementPtr dae = parseXmlDocument(file("rock.dae"));
    ASSERT_TRUE(dae);
    std::vector<std::string> texcoords;
    for (const TiXmlElement* input : findXmlElements(*dae, "input"))
        if (xmlAttribute(*input, "semantic") == "TEXCOORD")
            texcoords.push_back(xmlAttribute(*input, "source") + " set " + xmlAttribute(*input, "set"));
    // The set numbers count the written sets only. The second filled set is number 1, although
    // emptySet was created before it.
    EXPECT_EQ(texcoords, (std::vector<std::string>{"#rock-map1 set 0", "#rock-second set 1"}));
    for (const TiXmlElement* source : findXmlElements(*dae, "source"))
        EXPECT_NE(xmlAttribute(*source, "id"), "rock-emptySet");
    expectIndicesWithinSources(*dae);
}

// The shading group is taken off the whole shape and two groups are connected through objectGroups
// 0 and 1 instead, as for shading by face. The export has to find a texture through both. The new
// matrix also replaces the move by 10.
TEST_F(Export, RenderMeshFollowsTheObjectMatrixAndPerFaceShading) {
    buildScene();
    // Scaling by 2 doubles the positions and makes the normals four times as long (the
    // transpose of the adjoint is not renormalised).
    ASSERT_TRUE(h.run("setAttr scene1.drivenTetTransform[0] -type matrix 2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1;"
                      "disconnectAttr rockRender.instObjGroups[0] sg.dagSetMembers[0];"
                      "connectAttr rockRender.instObjGroups[0].objectGroups[0] sg.dagSetMembers[0];"
                      "createNode shadingEngine -n sg2; createNode lambert -n lam2; createNode file -n tex2;"
                      "setAttr tex2.fileTextureName -type string \"maps\\\\bump.bmp\";"
                      "connectAttr tex2.outColor lam2.color; connectAttr lam2.outColor sg2.surfaceShader;"
                      "connectAttr rockRender.instObjGroups[0].objectGroups[1] sg2.dagSetMembers[0]")
                    .status);
    ASSERT_TRUE(h.run("zelExport -d \"" + dir + "\"").status) << ::testing::PrintToString(commandErrors(h));
    XmlElementPtr dae = parseXmlDocument(file("rock.dae"));
    ASSERT_TRUE(dae);
    for (const TiXmlElement* array : findXmlElements(*dae, "float_array")) {
        const std::string id = xmlAttribute(*array, "id");
        std::istringstream in(xmlText(*array));
        std::vector<double> v;
        for (double x; in >> x;) v.push_back(x);
        // Positions and normals come in threes. The UV array is not held to that: its remainder is
        // compared with itself, and the loop below skips it.
        ASSERT_EQ(v.size() % 3, id == "rock-map1-array" ? v.size() % 3 : 0u) << id;
        for (size_t k = 0; id != "rock-map1-array" && k + 2 < v.size(); k += 3) {
            const double length = std::sqrt(v[k] * v[k] + v[k + 1] * v[k + 1] + v[k + 2] * v[k + 2]);
            if (id == "rock-position-array") {
                // The cube's corners lie at 0.5 on either side of the origin, so scaling by 2 puts
                // them at 1 or -1. Only x is compared.
                EXPECT_DOUBLE_EQ(std::fabs(v[k]), 1.0);
            } else {
                // The arrays left over are taken as normals. Each diagonal entry of the adjoint is
                // 2 * 2 = 4, so a unit normal comes out with length 4.
                EXPECT_NEAR(length, 4.0, 1e-5) << id;
            }
        }
    }
    // Both textures are listed, one per shading group. The escaped backslashes reach the attribute
    // as maps\bump.bmp, so the file name must be cut at a backslash as well as at a slash.
    EXPECT_NE(file("scene1.scene")
                  .find("# wood.bmp => \"C:/tex/wood.bmp\"\n# bump.bmp => \"maps\\bump.bmp\"\n"
                        "rock.vtm rock.dae wood.bmp bump.bmp "),
              std::string::npos)
        << file("scene1.scene");
    // The first 32 characters are the 7 of the header, four point lines of 6 and the blank line.
    // The coordinates are 0 or 2: scaled, and no longer moved by 10.
    EXPECT_EQ(file("rock.vtm").substr(0, 32), "4\n1\n0\n\n0 0 0\n0 2 0\n2 0 0\n0 0 2\n\n");
    expectIndicesWithinSources(*dae);
}

// Driven vertices written by script on a mesh that feeds the scene node reach the
// tetrahedral mesh file; a mesh of points without faces writes no tetrahedron, whatever the
// object before it held.
TEST_F(Export, ScriptWrittenDrivenMarksAndAMeshWithoutFaces) {
    buildScene();
    // The stream is a temporary, so the file is closed at the end of this statement, before the
    // host reads it below.
    std::ofstream(dir + "points.obj") << "v 0 0 0\nv 0 1 0\nv 1 0 0\nv 0 0 1\n";
    ASSERT_TRUE(
        h.run("hostImportObj -n pebbleTetShape \"" + tet +
              "\"; connectAttr pebbleTetShape.outMesh scene1.drivenTetMesh[1];"
              "polyBlindData -id 2003 -at vertex -ldn driven -ind 1 pebbleTetShape.vtx[1] pebbleTetShape.vtx[3]")
            .status);
    ASSERT_TRUE(h.run("zelExport -d \"" + dir + "\"").status) << ::testing::PrintToString(commandErrors(h));
    // Vertices 1 and 3 were marked by the script, so the second and fourth marks are 1.
    EXPECT_EQ(file("pebble.vtm"), "4\n1\n0\n\n0 0 0\n0 1 0\n1 0 0\n0 0 1\n\n0 1 2 3\n# 0\n# 1\n# 0\n# 1\n");

    // The -f flag is needed because index 1 is still connected to the mesh imported above.
    ASSERT_TRUE(h.run("hostImportObj -n pointsShape \"" + dir +
                      "points.obj\"; connectAttr -f pointsShape.outMesh scene1.drivenTetMesh[1];"
                      "polyBlindData -id 2003 -at vertex -ldn driven -ind 0 pointsShape.vtx[0:3]")
                    .status);
    ASSERT_TRUE(h.run("zelExport -d \"" + dir + "\"").status) << ::testing::PrintToString(commandErrors(h));
    // Rock comes first and holds one tetrahedron, which is what a stale count would carry over to
    // pebble.
    EXPECT_EQ(file("rock.vtm").substr(0, 5), "4\n1\n0");
    // The tetrahedron count is 0 and the line of corner indices is gone, while the four points and
    // their marks are still written.
    EXPECT_EQ(file("pebble.vtm"), "4\n0\n0\n\n0 0 0\n0 1 0\n1 0 0\n0 0 1\n\n# 0\n# 0\n# 0\n# 0\n");
}

TEST_F(Export, SelectionAndProjectile) {
    buildScene();
    // The cube feeds rock's prepared mesh: selecting it selects rock alone.
    ASSERT_TRUE(h.run("select box; zelExport -s -d \"" + dir + "\"").status);
    EXPECT_TRUE(exists("rock.vtm"));
    EXPECT_FALSE(exists("pebble.vtm"));
    EXPECT_EQ(file("scene1.scene").find("pebble"), std::string::npos);
    std::filesystem::remove(dir + "/rock.vtm");

    // With nothing selected, -s only warns and the export covers the whole scene, which is why
    // pebble is back in the scene file below.
    ASSERT_TRUE(h.run("select -cl; zelExport -s -p rock -d \"" + dir + "\"").status);
    EXPECT_TRUE(anyStartsWith(h.messageTexts("info"), "WARNING: -s option specified, but nothing selected"));
    const std::string projectile = file("scene1.projectile");
    EXPECT_EQ(projectile.rfind("#\n# ZEL projectile file exported from Maya node \"scene1\"\n#\n", 0), 0u);
    size_t lines = 0;
    // Each search starts one character after the last hit, so the loop counts every occurrence and
    // ends.
    for (size_t at = projectile.find("rock.vtm rock.dae"); at != std::string::npos;
         at = projectile.find("rock.vtm rock.dae", at + 1))
        ++lines;
    // Given without a number, -p lists the object three times. The object then moves to the
    // projectile file and is left out of the scene file.
    EXPECT_EQ(lines, 3u);
    EXPECT_EQ(file("scene1.scene").find("rock.vtm"), std::string::npos);
    EXPECT_NE(file("scene1.scene").find("pebble.vtm"), std::string::npos);

    // The old file is removed so that the check below can only see one written by the next
    // command.
    std::filesystem::remove(dir + "/scene1.projectile");
    h.clearMessages();
    // A name that matches no object gives a warning and no projectile file, but the command still
    // succeeds.
    ASSERT_TRUE(h.run("zelExport -p stone -d \"" + dir + "\"").status);
    EXPECT_TRUE(anyStartsWith(h.messageTexts("info"), "WARNING: No ZelObjectNode matches \"stone\""));
    EXPECT_FALSE(exists("scene1.projectile"));
    ASSERT_TRUE(h.run("zelExport -p rock 0 -m -d \"" + dir + "/\"").status);
    EXPECT_FALSE(exists("scene1.projectile"));
}

TEST_F(Export, ErrorsStopTheExport) {
    // Adds a transform and a mesh at index 5 but no material, so shapes and transforms agree at 3
    // while the materials stay at 2.
    const std::string unconnected =
        "setAttr scene1.drivenTetTransform[5] -type matrix 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1;"
        "hostImportObj -attr scene1.drivenTetMesh[5] \"" +
        tet + "\"";
    struct Case {
        std::string setup, flags, error;
    };
    // The setups fail at different checks: the folder, the number of transforms, the number of
    // materials, the material's connection and the mesh itself. The folder case uses tet.obj, a
    // file, as a parent. Index 5 is reported as drivenTetMaterials[2] because it is the third
    // existing element after 0 and 1. The last mesh has 6 faces, and 6 % 4 leaves 2.
    const Case cases[] = {
        {"", "-d \"" + dir + "/tet.obj/sub\"",
         "ZEL: cannot create the export folder '" + dir + "/tet.obj/sub' (is its parent writable?)"},
        {"setAttr scene1.drivenTetTransform[5] -type matrix 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1", "-d \"" + dir + "\"",
         "Error: scene has 2 shapes but 3 transforms"},
        {unconnected, "-d \"" + dir + "\"", "Error: scene has 3 shapes but 2 physical materials"},
        {unconnected + "; setAttr scene1.drivenTetMaterials[5] -type string \"<materialList/>\"", "-d \"" + dir + "\"",
         "drivenTetMaterials[2] attribute has no connection"},
        {"hostImportObj -attr scene1.drivenTetMesh[1] \"" +
             tetObj(dir + "/six.obj", kUnitTetPoints, {{0, 1, 2, 3}}, 2) + "\"",
         "-d \"" + dir + "\"", "Error: tetrahedral mesh has 6 faces, which is not a multiple of 4"},
    };
    for (const Case& c : cases) {
        // A setup's changes would stay in the scene and add to the next case, so each case starts
        // from a new scene with its own scene node.
        ASSERT_TRUE(h.run("file -new -f; createNode ZELScene -n scene1").status);
        buildScene();
        if (!c.setup.empty()) {
            ASSERT_TRUE(h.run(c.setup).status) << c.setup;
        }
        h.clearMessages();
        EXPECT_FALSE(h.run("zelExport " + c.flags).status) << c.error;
        // Exactly one error is expected, so a failed check must not set off further ones.
        EXPECT_EQ(commandErrors(h), std::vector<std::string>{c.error});
        // The closing message comes after a failed export too, as long as there was a scene node
        // to work on.
        EXPECT_EQ(h.messageTexts("info").back(), "export finished");
    }
}

// A -d folder that does not exist yet is made, with the folders above it.
TEST_F(Export, IntoAFolderThatDoesNotExistYet) {
    buildScene();
    // Two levels are missing, so creating only the last folder would not be enough.
    const std::string inner = dir + "/new/deeper";
    EXPECT_TRUE(h.run("zelExport -d \"" + inner + "\"").status) << ::testing::PrintToString(commandErrors(h));
    for (const char* name : {"scene1.zel_material", "scene1.scene", "rock.vtm", "rock.dae", "pebble.vtm"})
        EXPECT_TRUE(std::filesystem::exists(inner + "/" + name)) << name;
}

// Every file of the folder with its bytes.
std::map<std::string, std::string> folderContents(const std::string& dir) {
    // The map is sorted by name, so two snapshots compare equal whatever order the directory is
    // read in. A leftover file shows up as an extra key.
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        out[entry.path().filename().string()] = readFile(entry.path().string());
    return out;
}

// An export that fails part way (here at the second object, after the first one's files were
// written) leaves the folder as it was: no partial file and the earlier export untouched.
TEST_F(Export, FailedExportLeavesTheFolderAsItWas) {
    buildScene();
    ASSERT_TRUE(h.run("zelExport -d \"" + dir + "\"").status);
    // This file lies in the export folder too, so it is written before the snapshot. Made later,
    // it would count as a change.
    const std::string six = tetObj(dir + "/six.obj", kUnitTetPoints, {{0, 1, 2, 3}}, 2);
    const auto before = folderContents(dir);
    // Without the files of a first successful export, the comparison at the end would prove
    // little.
    ASSERT_TRUE(before.count("rock.vtm") && before.count("scene1.scene"));
    ASSERT_TRUE(h.run("hostImportObj -attr scene1.drivenTetMesh[1] \"" + six + "\"").status);
    EXPECT_FALSE(h.run("zelExport -d \"" + dir + "\"").status);
    EXPECT_EQ(folderContents(dir), before);
}

TEST_F(Export, MaterialsOnlyWritesTheMaterialListsOfEveryObject) {
    // Two things that limit a full export are set up here: a third transform without a shape,
    // which is an error there, and a selection that designates rock alone. With -m neither has an
    // effect.
    buildScene();
    ASSERT_TRUE(h.run("setAttr scene1.drivenTetTransform[5] -type matrix 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1;"
                      "select box; zelExport -m -s -d \"" +
                      dir + "/\"")
                    .status);
    EXPECT_TRUE(commandErrors(h).empty());
    const std::string materials = file("scene1.zel_material");
    EXPECT_NE(materials.find("\nrockMat, "), std::string::npos);
    EXPECT_NE(materials.find("\npebbleMat, "), std::string::npos);
    EXPECT_FALSE(exists("scene1.scene"));
    EXPECT_FALSE(exists("rock.vtm"));
    EXPECT_FALSE(exists("rock.dae"));
}

// A render mesh given no shading group of its own is in initialShadingGroup, as in the
// application: the export finds its untextured material and shows no error.
TEST_F(Export, RenderMeshInTheDefaultShadingGroupExports) {
    buildScene();
    // The new mesh is connected to rock's surface but to no shading group, unlike the one
    // buildScene made.
    ASSERT_TRUE(h.run("delete rockRender; createNode mesh -n rockView -p rock; connectAttr rockShape.outputSurface "
                      "rockView.inMesh")
                    .status);
    h.clearMessages();
    EXPECT_TRUE(h.run("zelExport -d \"" + dir + "\"").status) << ::testing::PrintToString(commandErrors(h));
    EXPECT_TRUE(commandErrors(h).empty()) << ::testing::PrintToString(commandErrors(h));
    EXPECT_TRUE(exists("rock.dae"));
}

// Nothing to export is a failure with an error, never "export finished".
TEST_F(Export, WithoutSceneNodeFailsAndWritesNothing) {
    ASSERT_TRUE(h.run("delete scene1").status);
    h.clearMessages();
    EXPECT_FALSE(h.run("zelExport -d \"" + dir + "\"").status);
    // The opening message is the only one, so the closing "export finished" is missing here,
    // unlike in the failures of ErrorsStopTheExport.
    EXPECT_EQ(h.messageTexts("info"), std::vector<std::string>{"zelexport command executed"});
    const auto errors = h.messageTexts("error");
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find("no ZELScene node"), std::string::npos) << errors[0];
    // The one entry is tet.obj, which SetUp put there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

} // namespace

// Failures of host calls say what could not be done, not which API function failed.
TEST(HostCallFailure, MessagesNameThePurposeNotTheCall) {
    // The last name is no host call. It checks that an unknown name still gets a text that is not
    // empty and does not repeat the name.
    for (const char* call : {"findPlug", "elementByPhysicalIndex", "elementByLogicalIndex", "numElements", "getValue",
                             "connectedTo", "MFnMesh", "getIntBlindData", "somethingNew"}) {
        const std::string purpose = hostCallPurpose(call);
        EXPECT_FALSE(purpose.empty()) << call;
        EXPECT_EQ(purpose.find(call), std::string::npos) << call;
        EXPECT_EQ(purpose.find("()"), std::string::npos) << call;
    }
}
