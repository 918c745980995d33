// Mesh data through files, connections and MFnMesh::copy; blind data; topology queries.
#include "probeHost.h"

#include <maya/MFloatArray.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MPointArray.h>
#include <maya/MStringArray.h>
#include <maya/MIntArray.h>

#include <filesystem>
#include <map>
#include <utility>
#include <fstream>
#include <string>
#include <vector>
#include <sstream>

namespace {
// Runs mesh data through the routes a scene offers and checks that nothing is lost or half changed
// on the way. OBJ text is written to the test directory, imported by script, passed along
// connections from shape to shape, and read back through MFnMesh, script queries or an exported
// file. Refused calls are followed by a look at the scene to show that it is as before. Made cubes
// and planes, bounding boxes, playback and workspace-relative files are checked the same way. The
// tests share the holed mesh below, so its vertex order and counts are built into many expected
// values.
const char* kHoledObj =
    "v 0 0 0\nv 4 0 0\nv 4 4 0\nv 0 4 0\nv 1 1 0\nv 3 1 0\nv 2 3 0\nv 0 0 -4\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "vn 0 0 1\nvn 0 -1 0\n"
    "usemtl top\n"
    "f 1/1/1 2/2/1 3/3/1 4/4/1\n"
    "h 5/1/1 7/3/1 6/2/1\n"
    "usemtl group7\n"
    "f 1/1/2 8/4/2 2/2/2\n";

// Writes `text` to `name` in the test directory. ctest runs every test in a process of its own,
// several at once: a file written by two tests may be truncated by one while the other reads it,
// so each test names its files apart.
std::string writeTemp(const std::string& name, const std::string& text) {
    const std::string path = std::string(MAYAAPI_TEST_DIR) + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, so the import that
    // follows reads the complete text. Missing directories are not created.
    std::ofstream(path) << text;
    return path;
}

// Reads the whole file into one string; a file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
} // namespace

using MeshRoundTrip = ProbeHost;

// The source is exported directly and again after two connections, through the probe shape and
// into a plain mesh. Equal files show that the path changed nothing the exporter writes; the
// MFnMesh checks after that compare the far end with the numbers in the OBJ text.
TEST_F(MeshRoundTrip, HolesGroupsNormalsAndUVsSurviveConnectionsAndCopy) {
    const std::string in = writeTemp("holedCopy.obj", kHoledObj);
    const std::string a = std::string(MAYAAPI_TEST_DIR) + "/holed_a.obj",
                      b = std::string(MAYAAPI_TEST_DIR) + "/holed_b.obj";
    ok("hostImportObj -n srcShape \"" + in + "\"");
    ok("createNode probeShape -n ps; connectAttr srcShape.outMesh ps.inMesh");
    ok("createNode mesh -n dstShape; connectAttr ps.outMesh dstShape.inMesh");
    ok("hostExportObj srcShape \"" + a + "\"; hostExportObj dstShape.outMesh \"" + b + "\"");
    EXPECT_EQ(slurp(a), slurp(b));
    // The ten face corners are 4 outer and 3 hole corners of the square plus 3 of the triangle. A
    // hole belongs to its face and adds no polygon, so f is 2.
    EXPECT_EQ(get("dstShape.outMesh"), "mesh v=8 f=2 fv=10 uvSets=1 groups=2");

    MFnMesh fn;
    ASSERT_TRUE(fn.setObject(h.meshObject("dstShape.outMesh")));
    MIntArray info, holeVerts, verts;
    EXPECT_EQ(fn.getHoles(info, holeVerts), 1);
    // Three integers describe a hole: its face (0), its number of vertices (3) and where they
    // start in holeVerts (0).
    EXPECT_EQ(info.items(), (std::vector<int>{0, 3, 0}));
    // The file's "h 5 7 6" counts from one; the mesh counts from zero and keeps the order.
    EXPECT_EQ(holeVerts.items(), (std::vector<int>{4, 6, 5}));
    fn.getPolygonVertices(0, verts);
    // The hole's corners follow the outer ones in the face's own vertex list.
    EXPECT_EQ(verts.items(), (std::vector<int>{0, 1, 2, 3, 4, 6, 5}));
    EXPECT_EQ(fn.numEdges(), 9); // 4 outer + 3 hole + 2 new of the triangle
    MVector n;
    // The second argument is the vertex number in the mesh, not the corner: vertex 7 is the file's
    // eighth.
    fn.getFaceVertexNormal(1, 7, n);
    EXPECT_EQ(n, MVector(0, -1, 0)); // hard normals are kept, not smoothed
    float u = 0, v = 0;
    // Here the second argument is the corner within the face. Corner 1 of the triangle is "8/4/2",
    // whose fourth UV is (0, 1).
    EXPECT_TRUE(fn.getPolygonUV(1, 1, u, v));
    EXPECT_EQ(u, 0.0f);
    EXPECT_EQ(v, 1.0f);
}

TEST_F(MeshRoundTrip, BlindDataTemplatesAreSceneWideAndValuesTravelWithTheMesh) {
    const std::string in = writeTemp("holedTemplates.obj", kHoledObj);
    ok("hostImportObj -n srcShape \"" + in + "\"");
    ok("createNode probeShape -n p1; connectAttr srcShape.outMesh p1.inMesh");
    ok("createNode probeShape -n p2; connectAttr p1.outMesh p2.inMesh");
    // p2 copies p1's output (values included) and sets the same vertices again; the template
    // made by p1 is reused, not made twice.
    for (const char* plug : {"p1.outMesh", "p2.outMesh"}) {
        MStatus st;
        MFnMesh fn(h.meshObject(plug), &st);
        ASSERT_TRUE(st) << plug;
        MIntArray comps, values;
        ASSERT_TRUE(fn.getIntBlindData(MFn::kMeshVertComponent, 2003, "dri", comps, values)) << plug;
        EXPECT_EQ(comps.items(), (std::vector<int>{0, 2, 4, 6})) << plug;
        EXPECT_EQ(values.items(), (std::vector<int>{1, 1, 1, 1})) << plug;
        MStringArray ln(1, "driven"), sn(1, "dri"), fmt(1, "int");
        // The id already exists in the scene, so making it again is refused on either mesh. The
        // refusal is only a return value: the check after the loop still finds no error message.
        EXPECT_FALSE(fn.createBlindDataType(2003, ln, sn, fmt));
    }
    EXPECT_TRUE(h.messageTexts("error").empty());
}

// The application's blind-data commands: a type made by script, int values written on
// components and read back by script and through MFnMesh; a bad call changes nothing.
TEST_F(MeshRoundTrip, BlindDataCommandsWriteAndQueryIntValues) {
    const std::string in = writeTemp("holedCommands.obj", kHoledObj);
    ok("hostImportObj -n srcShape \"" + in + "\"");
    // The type has two attributes, so that refusals on "mass", which is not an integer, can be
    // told from those on an unknown name.
    ok("blindDataType -id 9100 -dt \"int\" -ldn \"weight\" -sdn \"w\" -dt \"double\" -ldn \"mass\" -sdn \"m\"");
    EXPECT_EQ(h.run("blindDataType -q -id 9100 -longNames").values, (std::vector<std::string>{"weight", "mass"}));
    // With two properties asked for, the answer goes attribute by attribute: short name, type,
    // then the next pair.
    EXPECT_EQ(h.run("blindDataType -query -typeId 9100 -sn -tn").values,
              (std::vector<std::string>{"w", "int", "m", "double"}));
    ok("polyBlindData -id 9100 -at \"vertex\" -ldn \"weight\" -ind 3 srcShape.vtx[1:2] srcShape.vtx[5]");
    ok("polyBlindData -id 9100 -associationType vertex -sdn w -intData 7 src.vtx[2]"); // through the transform
    // Vertices 1, 2 and 5 got 3, then vertex 2 was overwritten with 7. Vertices in the range that
    // carry no value add nothing to the answer, hence three values for six vertices.
    EXPECT_EQ(h.run("polyQueryBlindData -id 9100 -at vertex -ldn weight srcShape.vtx[0:5]").values,
              (std::vector<std::string>{"3", "7", "3"}));
    EXPECT_EQ(h.run("polyQueryBlindData -id 9100 -at vertex -showComp srcShape.vtx[2]").values,
              (std::vector<std::string>{"srcShape.vtx[2].weight", "7"}));
    // Values are kept per association, so what was written on vertices does not show on faces.
    EXPECT_TRUE(h.run("polyQueryBlindData -id 9100 -at face -ldn weight srcShape.f[0:1]").values.empty());
    {
        MFnMesh fn(h.meshObject("srcShape.outMesh"));
        MIntArray comps, values;
        ASSERT_TRUE(fn.getIntBlindData(MFn::kMeshVertComponent, 9100, "weight", comps, values));
        EXPECT_EQ(comps.items(), (std::vector<int>{1, 2, 5}));
        EXPECT_EQ(values.items(), (std::vector<int>{3, 7, 3}));
    }
    // Values travel with the mesh to a connected shape.
    ok("createNode probeShape -n p1; connectAttr srcShape.outMesh p1.inMesh; createNode mesh -n viewShape; "
       "connectAttr p1.outMesh viewShape.inMesh");
    EXPECT_EQ(h.run("polyQueryBlindData -id 9100 -at vertex -ldn weight viewShape.vtx[1:2]").values,
              (std::vector<std::string>{"3", "7"}));
    // Deleting takes the value from vertex 1 alone and leaves 7 on vertex 2 and 3 on vertex 5.
    // That pair is the state the refused calls below are compared with.
    ok("polyBlindData -id 9100 -at vertex -ldn weight -delete srcShape.vtx[1]");
    EXPECT_EQ(h.run("polyQueryBlindData -id 9100 -at vertex srcShape.vtx[0:7]").values,
              (std::vector<std::string>{"7", "3"}));

    h.clearMessages();
    // A refused call must not do part of its work. The row naming vtx[0] and vtx[99] shows it
    // best: vertex 0 is valid, but it must stay without a value because vertex 99 does not exist.
    const char* refused[] = {
        "blindDataType -id 9100 -dt int -ldn again -sdn ag",             // the id exists
        "blindDataType -id 9101 -dt int -ldn a",                         // names missing
        "blindDataType -id 9101 -dt long -ldn a -sdn a",                 // unknown type
        "blindDataType -q -id 9199 -ln",                                 // no such type
        "polyBlindData -id 9100 -ldn weight -ind 1 srcShape.vtx[0]",     // no association
        "polyBlindData -id 9100 -at object -ldn weight -ind 1 srcShape", // object level
        "polyBlindData -id 9199 -at vertex -ldn weight -ind 1 srcShape.vtx[0]",
        "polyBlindData -id 9100 -at vertex -ldn nothing -ind 1 srcShape.vtx[0]",
        "polyBlindData -id 9100 -at vertex -ldn mass -dbd 1.5 srcShape.vtx[0]",
        "polyBlindData -id 9100 -at vertex -ldn mass -ind 1 srcShape.vtx[0]", // not an int attribute
        "polyBlindData -id 9100 -at vertex -ldn weight srcShape.vtx[0]",      // no value
        "polyBlindData -id 9100 -at vertex -ldn weight -ind 1",               // no component
        "polyBlindData -id 9100 -at face -ldn weight -ind 1 srcShape.vtx[0]", // association mismatch
        "polyBlindData -id 9100 -at vertex -ldn weight -ind 1 srcShape.vtx[0] srcShape.vtx[99]",
        "polyBlindData -id 9100 -at vertex -ldn weight -ind x srcShape.vtx[0]",
        "polyQueryBlindData -id 9100 -at vertex -ldn nothing srcShape.vtx[0]",
        "polyQueryBlindData -at vertex srcShape.vtx[0]",
    };
    for (const char* script : refused) {
        EXPECT_FALSE(h.run(script).status) << script;
        // The query covers all eight vertices, so a value wrongly written to vertex 0 would appear
        // as an extra first entry.
        EXPECT_EQ(h.run("polyQueryBlindData -id 9100 -at vertex srcShape.vtx[0:7]").values,
                  (std::vector<std::string>{"7", "3"}))
            << script;
    }
    EXPECT_EQ(h.run("blindDataType -q -id 9100 -ln").values, (std::vector<std::string>{"weight", "mass"}));
}

TEST_F(MeshRoundTrip, CreateKeepsVertexNumberingAndRejectsBadPolygons) {
    MFnMeshData md;
    MObject data = md.create();
    MPointArray pts;
    // The bits of i give x and y, and only the last point is raised: (0,0,0), (1,0,0), (0,1,0),
    // (1,1,1). The four points do not lie in one plane.
    for (int i = 0; i < 4; ++i) pts.append(MPoint(i & 1, (i >> 1) & 1, i == 3 ? 1 : 0));
    struct Case {
        std::vector<int> counts, connects;
        bool ok;
    };
    const Case cases[] = {
        {{3, 3, 3, 3}, {0, 1, 2, 0, 2, 3, 0, 3, 1, 3, 2, 1}, true}, // four triangles of one tetrahedron
        {{3}, {0, 1, 4}, false},                                    // index out of range
        {{2}, {0, 1}, false},                                       // fewer than three corners
        {{3}, {0, 1, 1}, false},                                    // repeated consecutive vertex
        {{3, 3}, {0, 1, 2}, false},                                 // counts do not add up
    };
    for (const Case& c : cases) {
        MIntArray counts, connects;
        counts.items() = c.counts;
        connects.items() = c.connects;
        MStatus st;
        MFnMesh fn;
        fn.create(4, static_cast<int>(c.counts.size()), pts, counts, connects, data, &st);
        EXPECT_EQ(static_cast<bool>(st), c.ok) << c.counts.size();
        // A rejected mesh has no contents to check.
        if (!c.ok) continue;
        EXPECT_EQ(fn.numVertices(), 4);
        MIntArray v;
        fn.getPolygonVertices(3, v);
        // The fourth polygon takes the last three connects as given: neither sorted nor rotated.
        EXPECT_EQ(v.items(), (std::vector<int>{3, 2, 1}));
        MStringArray sets;
        fn.getUVSetNames(sets);
        ASSERT_EQ(sets.length(), 1u);
        // A mesh made without UVs still has the default set, which is empty.
        EXPECT_EQ(sets[0], "map1");
        EXPECT_EQ(fn.numUVs("map1"), 0);
    }
}

TEST_F(MeshRoundTrip, ObjReaderRejectsBrokenFilesAndLeavesTheSceneAlone) {
    // Every number the reader parses: a bad or out-of-range one fails the import with the file
    // and line named, never with an exception's bare text.
    struct Case {
        const char* name;
        const char* text;
        int line;
    };
    // Lines count from one. Besides numbers that do not parse or fit, there are an index past the
    // three vertices, a hole with no face before it and an unsupported keyword. 2147483648 is one
    // more than a 32-bit signed integer holds; the import after the loop accepts 2147483647.
    const Case cases[] = {{"badidx.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", 4},
                          {"nan.obj", "v 0 0 nan\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", 1},
                          {"hole.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nh 1 2 3\n", 4},
                          {"keyword.obj", "v 0 0 0\nvp 1 2\n", 2},
                          {"bigGroup.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl group99999999999\nf 1 2 3\n", 4},
                          {"bigGroup2.obj", "usemtl group2147483648\n", 1},
                          {"bigCoord.obj", "v 0 0 0\nv 1e999 0 0\n", 2},
                          {"bigNormal.obj", "vn 0 0 -1e400\n", 1},
                          {"bigUv.obj", "vt 0 abc\n", 1},
                          {"bigIndex.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99999999999\n", 4},
                          {"bigUvIndex.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/-99999999999 3/1\n", 5},
                          {"badNormalIndex.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//x 3//1\n", 5}};
    for (const Case& c : cases) {
        const std::string path = writeTemp(c.name, c.text);
        h.clearMessages();
        EXPECT_FALSE(h.run("hostImportObj -n badShape \"" + path + "\"").status) << c.name;
        const std::vector<std::string> errors = h.messageTexts("error");
        // Stops the test unless there is exactly one message, as errors[0] is read next.
        ASSERT_EQ(errors.size(), 1u) << c.name;
        EXPECT_NE(errors[0].find(path + ":" + std::to_string(c.line) + ": "), std::string::npos) << errors[0];
        // Even a file that fails on its last line leaves no shape behind.
        EXPECT_EQ(h.run("ls badShape").text(), "") << c.name;
    }
    // The largest group id is still a group id.
    ok("hostImportObj -n bigGroupShape \"" +
       writeTemp("maxGroup.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl group2147483647\nf 1 2 3\n") + "\"");
}

TEST_F(MeshRoundTrip, UVSetEditsReachConnectedMeshesAndComponentsSelect) {
    ok("polyPlane -sx 2 -sy 1 -n pl; createNode mesh -n copyShape; connectAttr plShape.outMesh copyShape.inMesh");
    // Two quads side by side: 3 x 2 = 6 vertices and 2 x 4 = 8 face corners.
    EXPECT_EQ(get("copyShape.outMesh"), "mesh v=6 f=2 fv=8 uvSets=1 groups=0");
    ok("polyUVSet -copy -uvSet map1 -nuv second plShape");
    // The set was added to plShape only; reading the copy has to pull the edited mesh through the
    // connection.
    EXPECT_EQ(get("copyShape.outMesh"), "mesh v=6 f=2 fv=8 uvSets=2 groups=0");
    // A set name already taken cannot be created again, and the next line refuses to delete a set
    // that does not exist.
    EXPECT_FALSE(h.run("polyUVSet -create -uvSet second plShape").status);
    EXPECT_FALSE(h.run("polyUVSet -delete -uvSet nope plShape").status);

    MFnMesh fn;
    ASSERT_TRUE(fn.setObject(h.meshObject("copyShape.outMesh")));
    MFloatArray u, v;
    const MString second("second");
    ASSERT_TRUE(fn.getUVs(u, v, &second));
    // The copied set holds the plane's six UVs, one per grid point and not one per face corner.
    EXPECT_EQ(u.length(), 6u);

    ok("select pl.vtx[1:2] plShape.f[1]");
    // Ranges are listed as single components, and the face selected through the shape is reported
    // under the transform's name.
    EXPECT_EQ(h.run("ls -sl").text(), "pl.vtx[1] pl.vtx[2] pl.f[1]");
    // The plane has 7 edges, so number 99 is out of range.
    EXPECT_FALSE(h.run("select pl.e[99]").status);
}

// A subdivided cube as the application makes it: the box's lattice points on its surface, each
// side divided into quads, closed (every edge once in each direction) and wound outward (the
// enclosed volume is w h d), with one UV per face corner.
TEST_F(MeshRoundTrip, SubdividedCubesAreClosedOutwardBoxes) {
    struct Case {
        int sx, sy, sz;
    };
    // The rows cover no division, division along one axis, three different counts that would show
    // swapped axes, and a finer even grid.
    constexpr Case kCases[] = {{1, 1, 1}, {2, 1, 1}, {2, 3, 4}, {5, 5, 5}};
    for (const Case& c : kCases) {
        const std::string name = "box" + std::to_string(c.sx) + std::to_string(c.sy) + std::to_string(c.sz);
        ok("polyCube -w 2 -h 3 -d 4 -sx " + std::to_string(c.sx) + " -sy " + std::to_string(c.sy) + " -sz " +
           std::to_string(c.sz) + " -n " + name);
        MFnMesh fn;
        ASSERT_TRUE(fn.setObject(h.meshObject(name + "Shape.outMesh")));
        // Lattice points inside the box are not made. For 2 x 3 x 4 divisions that is 1 * 2 * 3 =
        // 6, leaving 3 * 4 * 5 - 6 = 54 vertices; the faces number 2 * (6 + 12 + 8) = 52.
        const int inner = (c.sx - 1) * (c.sy - 1) * (c.sz - 1);
        EXPECT_EQ(fn.numVertices(), (c.sx + 1) * (c.sy + 1) * (c.sz + 1) - inner) << name;
        EXPECT_EQ(fn.numPolygons(), 2 * (c.sx * c.sy + c.sy * c.sz + c.sx * c.sz)) << name;
        MPointArray points;
        fn.getPoints(points);
        std::map<std::pair<int, int>, int> directed;
        double volume = 0;
        for (int f = 0; f < fn.numPolygons(); ++f) {
            MIntArray corners;
            fn.getPolygonVertices(f, corners);
            ASSERT_EQ(corners.length(), 4u);
            // Counts every side of the quad in its winding direction, the last corner joining back
            // to the first.
            for (unsigned k = 0; k < 4; ++k) ++directed[{corners[k], corners[(k + 1) % 4]}];
            // Splits the quad into a fan of two triangles from corner 0: corners 0, 1, 2 and 0, 2,
            // 3.
            for (unsigned k = 1; k + 1 < 4; ++k) {
                const MPoint &a = points[unsigned(corners[0])], &b = points[unsigned(corners[k])],
                             &d = points[unsigned(corners[k + 1])];
                // Adds the signed volume of the tetrahedron between the origin and the triangle, a
                // · (b × d) / 6. Over a closed surface wound outward the sum is the enclosed
                // volume, 2 * 3 * 4 = 24; wound inward it would be -24.
                volume +=
                    (a.x * (b.y * d.z - b.z * d.y) + a.y * (b.z * d.x - b.x * d.z) + a.z * (b.x * d.y - b.y * d.x)) / 6;
            }
        }
        for (const auto& [edge, count] : directed) {
            // A direction used twice means two neighbouring faces wind differently or more than
            // two meet at the edge; a missing opposite means a gap in the surface.
            EXPECT_EQ(count, 1) << name;
            EXPECT_EQ(directed.count({edge.second, edge.first}), 1u) << name;
        }
        EXPECT_NEAR(volume, 24.0, 1e-9) << name;
        // The undivided cube has four UVs in all. Otherwise each of the six sides counts a grid of
        // its own: 2 x 3 x 4 gives 2 * (12 + 20 + 15) = 94.
        EXPECT_EQ(fn.numUVs(), c.sx * c.sy * c.sz == 1
                                   ? 4
                                   : 2 * ((c.sx + 1) * (c.sy + 1) + (c.sy + 1) * (c.sz + 1) + (c.sx + 1) * (c.sz + 1)))
            << name;
    }
    EXPECT_FALSE(h.run("polyCube -sz 0").status);
}

TEST_F(MeshRoundTrip, BoundingBoxFollowsTheShapeGeometryAndIsReadOnly) {
    ok("polyCube -w 2 -h 4 -d 6 -n box; createNode mesh -n viewShape");
    // The cube is centred on the origin, so its box runs from minus half to plus half of each
    // size.
    EXPECT_EQ(get("boxShape.boundingBoxMin"), "-1 -2 -3");
    EXPECT_EQ(get("boxShape.bbxy"), "2");
    EXPECT_EQ(get("viewShape.boundingBoxMax"), "0 0 0"); // no geometry yet

    ok("connectAttr boxShape.outMesh viewShape.inMesh");
    EXPECT_EQ(get("viewShape.boundingBoxMax"), "1 2 3");
    ok("polyCube -w 1 -h 1 -d 1 -n small; connectAttr -f smallShape.outMesh viewShape.inMesh");
    EXPECT_EQ(get("viewShape.boundingBoxMinY"), "-0.5");
    // Edits of the upstream geometry reach the box through the connection.
    ok("polyPlane -w 8 -h 2 -sx 1 -sy 1 -n flat; connectAttr -f flatShape.outMesh viewShape.inMesh");
    // The plane lies flat in x and z, so -h 2 gives a z extent of 1 and y stays 0.
    EXPECT_EQ(get("viewShape.boundingBoxMax"), "4 0 1");

    EXPECT_FALSE(h.run("setAttr viewShape.boundingBoxMinY 3").status);
    // The refused write left the computed value, the flat plane's lowest y.
    EXPECT_EQ(get("viewShape.boundingBoxMinY"), "0");
}

TEST_F(MeshRoundTrip, PlayPrintsOneLinePerFrameWithTheNamedValues) {
    ok("polyCube -n box; createNode mesh -n viewShape; connectAttr boxShape.outMesh viewShape.inMesh");
    ok("hostPlay -from 2 -to 4 -print time1.outTime -print viewShape.bbmx");
    EXPECT_EQ(h.messageTexts("print"),
              (std::vector<std::string>{"frame 2: time1.outTime 2, viewShape.bbmx 0.5 0.5 0.5",
                                        "frame 3: time1.outTime 3, viewShape.bbmx 0.5 0.5 0.5",
                                        "frame 4: time1.outTime 4, viewShape.bbmx 0.5 0.5 0.5"}));
    h.clearMessages();
    EXPECT_FALSE(h.run("hostPlay -from 1 -to 2 -print viewShape.noSuchAttr").status);
    // The unknown attribute is found before the first frame is played, so not even frame 1 is
    // printed.
    EXPECT_TRUE(h.messageTexts("print").empty());
}

TEST_F(MeshRoundTrip, RelativeImportsComeFromTheWorkspaceAndSavedScenesDoNotDependOnIt) {
    const std::string ws = std::string(MAYAAPI_TEST_DIR) + "/workspaceTest";
    std::filesystem::create_directories(ws + "/models");
    // The directory made just above must exist by now, since writeTemp only opens the file.
    writeTemp("workspaceTest/models/holed.obj", kHoledObj);
    ok("workspace \"" + ws + "\"; hostImportObj \"models/holed.obj\" -n holedShape");
    EXPECT_EQ(get("holedShape.boundingBoxMin"), "0 0 -4");
    // From this root the name means models/models/holed.obj, which does not exist; the earlier
    // root must not be searched as well.
    EXPECT_FALSE(h.run("workspace \"" + ws + "/models\"; hostImportObj \"models/holed.obj\"").status);

    // Mesh files written beside a scene saved under a relative name are found again from
    // any workspace.
    ok("file -save \"workspaceTestScene.ma\"; workspace \"/nonexistent\"; file -open \"workspaceTestScene.ma\"");
    // The shape comes back with its geometry although the workspace now points to a directory that
    // is not there.
    EXPECT_EQ(get("holedShape.boundingBoxMax"), "4 4 0");
    ok("workspace \".\"");
}
