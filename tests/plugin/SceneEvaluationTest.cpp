// The scene evaluation driven directly on small engine scenes: elements are written into a
// scene node's inputs through the host, the driver runs in this process with its own scene.
#include "SceneEvaluation.h"

#include "SceneCache.h"

#include "TetNodesData.h"
#include "TetPolyConverter.h"
#include "core/cubeGridMesh.h"
#include "pluginFixture.h"
#include "testMaterials.h"

#include <maya/MFnDoubleArrayData.h>
#include <maya/MFnIntArrayData.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>
#include <maya/MStringArray.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// One frame at 24 frames per second, about 0.0417 s. The default of 8 sub-steps makes each about
// 0.0052 s long.
constexpr double kFrame = 1.0 / 24.0;

// A tetrahedral mesh in the four-triangles-per-tetrahedron form, optionally with driven nodes.
MObject tetMeshData(const std::vector<double>& points, const std::vector<int>& tets, const double offset[3],
                    const std::vector<int>& drivenNodes = {}) {
    // Four triangles of three corners for each tetrahedron: a cube of 6 tetrahedra gives 24
    // triangles and 72 connects.
    TetPolyConverter converter;
    converter.asPolyMesh(static_cast<int>(tets.size() / 4), tets.data());
    MPointArray vertices;
    // Written as k + 2 < size so that an empty list is handled without unsigned wrap-around and an
    // incomplete last triple is ignored.
    for (size_t k = 0; k + 2 < points.size(); k += 3)
        vertices.append(MPoint(points[k] + offset[0], points[k + 1] + offset[1], points[k + 2] + offset[2]));
    MIntArray counts(static_cast<unsigned>(converter.triangleCount), 3), connects;
    for (int k = 0; k < 3 * converter.triangleCount; ++k) connects.append(converter.triangles[k]);
    MFnMeshData dataFn;
    MObject data = dataFn.create();
    MFnMesh mesh;
    // Passing `data` as the parent puts the mesh into that data object, which can be set on a
    // plug's handle, instead of making a mesh node in the Maya scene.
    mesh.create(static_cast<int>(vertices.length()), converter.triangleCount, vertices, counts, connects, data);
    if (!drivenNodes.empty()) {
        MStringArray longNames, shortNames, formats;
        longNames.append("driven");
        shortNames.append("dri");
        formats.append("int");
        // The blind data type is registered with Maya under its id, not with the mesh, so a second
        // mesh with driven nodes finds it there and must not create it again.
        if (!mesh.isBlindDataTypeUsed(2003)) mesh.createBlindDataType(2003, longNames, shortNames, formats);
        // Only the listed vertices get a value. A mesh built with an empty list has no blind data
        // at all, which is how tests release nodes that were driven before.
        for (int v : drivenNodes) mesh.setIntBlindData(v, MFn::kMeshVertComponent, 2003, "driven", 1);
    }
    return data;
}

MaterialRecord steel(const char* name = "steel") { return defaultMaterialRecord(name); }

// The order of the records is kept in the text. An element's own materials and its region
// materials both travel in this form.
std::string materialListText(std::vector<MaterialRecord> records) {
    std::string text = "<materialList>";
    for (MaterialRecord& r : records) text += writeMaterialXml(r);
    return text + "</materialList>";
}

// `glue` holds the ids of the glue regions the object asks for and `force` the ids of its force
// fields. stateText(false, {4, 5}) is an enabled object that wants glue regions 4 and 5.
std::string stateText(bool disabled = false, std::vector<int> glue = {}, std::vector<int> force = {}) {
    ObjectFlags flags;
    flags.disabled = disabled;
    return writeObjectStateXml(flags, glue, force);
}

// Returns the first match or null, so it can't reveal duplicates; a test that cares has to count
// the names itself.
Material* materialNamed(Scene* scene, const char* name) {
    for (Material** m = scene->MaterialsBegin(); m != scene->MaterialsEnd(); ++m)
        if (std::string((*m)->GetName()) == name) return *m;
    return nullptr;
}

} // namespace

// Stands in for the scene node. setElement or setCube writes one element's inputs, evaluate runs a
// new SceneEvaluation over all elements, and output reads the result. The tables and lastTime live
// in the fixture and carry the state from one evaluate to the next, since the driver itself is
// replaced on every call.
class SceneEvaluationTest : public PluginHost {
protected:
    void SetUp() override {
        PluginHost::SetUp();
        // The plugin has to be loaded first, because it registers the ZELScene node type created
        // on the next line.
        ASSERT_TRUE(load().status);
        ASSERT_TRUE(h.run("createNode ZELScene -n sc").status);
        root = GetZEL(ZEL_VERSION, 0, nullptr);
        ASSERT_NE(root, nullptr);
        scene = root->CreateScene();
        ASSERT_NE(scene, nullptr);
        // Drops what loading and node creation reported, so tests see only the messages of their
        // own evaluations.
        h.clearMessages();
    }
    void TearDown() override {
        // The driver goes first: it holds the scene and cache pointers and references to the
        // tables. The cache and then the scene can follow.
        ev.reset();
        cache.reset();
        // The scene is null when SetUp stopped before creating it.
        if (scene) root->DestroyScene(scene);
        scene = nullptr;
        PluginHost::TearDown();
    }
    // A fresh node, scene and tables for the next case of a table.
    void restart() {
        TearDown();
        // Makes the next evaluate count as the first one again. The tables are emptied with it,
        // because their object, node and material entries belong to the scene just destroyed.
        lastTime = kNoSimulationTime;
        engineObjects.clear();
        materialIds.clear();
        tetRecords.clear();
        drivenFlags.clear();
        SetUp();
    }

    // One element: a tet mesh with its transform (a translation), materials and state.
    void setElement(unsigned i, MObject mesh, const double translate[3], const std::string& materials,
                    const std::string& state) {
        const std::string e = "[" + std::to_string(i) + "]";
        h.handle("sc.drivenTetMesh" + e).set(mesh);
        MMatrix m;
        // Maya multiplies row vectors, so the translation sits in the fourth row. The rest of the
        // matrix stays the identity it was constructed as.
        for (int a = 0; a < 3; ++a) m.matrix[3][a] = translate[a];
        h.handle("sc.drivenTetTransform" + e).set(m);
        h.handle("sc.drivenTetMaterials" + e).set(MString(materials.c_str()));
        h.handle("sc.drivenTetStates" + e).set(MString(state.c_str()));
        h.handle("sc.outputTetNodes" + e); // the shape's connection makes the element exist
    }
    // With the default size this is a unit cube of 8 points and 6 tetrahedra. The position goes
    // into the transform and not into the points, so a test can move the object by changing `at`
    // alone.
    void setCube(unsigned i, const double at[3], const std::string& materials, const std::string& state,
                 const std::vector<int>& driven = {}, double size = 1.0) {
        const CubeGridMesh cube = makeCubeGridMesh(1, size);
        const double zero[3] = {0, 0, 0};
        setElement(i, tetMeshData(cube.points, cube.tets, zero, driven), at, materials, state);
    }

    // The scene node's loop over its elements, then glue and simulation.
    MStatus evaluate(double time, double subSteps = 8, double scale = 1.0, bool glueAll = false,
                     std::vector<GlueRegion> regions = {}, const std::vector<ForceField>& fields = {},
                     SceneEvaluation** keep = nullptr) {
        MArrayDataHandle meshes(h.handle("sc.drivenTetMesh"));
        MArrayDataHandle transforms(h.handle("sc.drivenTetTransform"));
        MArrayDataHandle materials(h.handle("sc.drivenTetMaterials"));
        MArrayDataHandle states(h.handle("sc.drivenTetStates"));
        MArrayDataHandle regionMaterials(h.handle("sc.materialRegionsMaterials"));
        MArrayDataHandle regionIndices(h.handle("sc.materialRegionsIndices"));
        MArrayDataHandle output(h.handle("sc.outputTetNodes"));
        // The input arrays may be sparse. m counts the elements present, while n is the highest
        // element index plus one: elements 0 and 3 give m = 2 and n = 4. The tables are sized by n
        // and the loop below runs over m positions.
        const unsigned m = meshes.elementCount();
        unsigned n = 1;
        if (m > 0) {
            meshes.jumpToArrayElement(m - 1);
            n = meshes.elementIndex() + 1;
        }
        // The cache has to know the number of meshes before frames are added to it.
        if (cache) cache->setNumMeshes(n);
        materialIds.resize(n);
        // resize keeps existing entries, so objects made by earlier evaluations are found again.
        // New slots start as null, meaning no object has been built yet.
        engineObjects.resize(n, nullptr);
        tetRecords.resize(n);
        drivenFlags.resize(n);
        // The old driver is destroyed only when the new one is assigned, so pointers a test took
        // into `ev` become invalid here. lastTime still holds the time of the previous evaluation,
        // from which the driver derives the step.
        ev = std::make_unique<SceneEvaluation>(root, scene, lastTime, cache.get(), engineObjects, materialIds,
                                               tetRecords, drivenFlags);
        ev->once = &shownThisRun; // as the scene node does: each cause once per run
        ev->glueRegions = std::move(regions);
        // One counter for each field, starting from zero in every evaluation.
        ev->forceCounters.assign(fields.size(), 0);
        ev->tetCounts.assign(n, 0);
        for (unsigned j = 0; j < m; ++j) {
            // These jumps go by position and not by element index. When the arrays hold different
            // indices, position j names different elements; the driver is expected to notice that
            // and skip the element.
            meshes.jumpToArrayElement(j);
            transforms.jumpToArrayElement(j);
            materials.jumpToArrayElement(j);
            states.jumpToArrayElement(j);
            // False when either array has nothing at position j. The second jump may then not have
            // run, so the region handles are only meaningful when this is true.
            const bool regionsAvailable = regionMaterials.jumpToArrayElement(j) && regionIndices.jumpToArrayElement(j);
            const ObjectElements elements{meshes, transforms,       materials,       states,
                                          output, regionsAvailable, regionMaterials, regionIndices};
            // A false result ends the loop, so later elements are not updated, but glue and
            // simulation still run on what exists.
            if (!ev->updateObject(elements, {time, cache != nullptr, SceneScale(scale), fields})) break;
        }
        // Copied before the glue and simulation steps, so tests see the list as the object updates
        // left it.
        newObjectsSeen = ev->newObjects;
        // Glue joins pairs of objects, so it has to wait until the loop has built them all, and it
        // comes before the step so that the step already runs with the glue in place.
        ev->applyGlue(glueAll, 0, 0, 0);
        const MStatus s = ev->simulate(output, time, subSteps, cache != nullptr, SceneScale(scale));
        // Set only after the step, because the driver was constructed with the previous time and
        // needs the difference.
        lastTime = time;
        if (keep) *keep = ev.get();
        return s;
    }

    // The array holds 14 doubles for each tetrahedron. The corner coordinates of all tetrahedra
    // come first, coordinate a of corner c of tetrahedron n at 12n + 3c + a, and the two state
    // doubles of each follow behind them. A cube of 6 gives 84 values: 72 coordinates and 12 state
    // doubles.
    std::vector<double> output(unsigned i) {
        MFnDoubleArrayData data(h.handle("sc.outputTetNodes[" + std::to_string(i) + "]").data());
        const MDoubleArray a = data.array();
        std::vector<double> out(a.length());
        for (unsigned k = 0; k < a.length(); ++k) out[k] = a[k];
        return out;
    }

    ZEL* root = nullptr;
    Scene* scene = nullptr;
    // Time of the last evaluation; the starting value stands for none so far.
    double lastTime = kNoSimulationTime;
    // This table and the three after it are indexed by element index and are shared with each
    // driver by reference.
    EngineObjectTable engineObjects;
    MaterialIdTable materialIds;
    TetRecordTable tetRecords;
    DrivenFlagTable drivenFlags;
    std::unique_ptr<SceneEvaluation> ev;
    OnceMessages shownThisRun;         // the causes reported so far, as the scene node keeps them
    std::unique_ptr<SceneCache> cache; // caching is on while one exists
    std::vector<Object*> newObjectsSeen;
};

TEST_F(SceneEvaluationTest, FirstEvaluationsWriteTheRestPoseThenALaterTimeBuildsTheObject) {
    const double at[3] = {0, 5, 0};
    setCube(0, at, materialListText({steel()}), stateText());
    const CubeGridMesh cube = makeCubeGridMesh(1);
    const int tetCount = cube.tetCount();

    for (int pass = 0; pass < 2; ++pass) { // first frame, then the same time again
        // The first pass has no earlier time and the second has no time span, so both write the
        // transformed rest mesh and leave the engine scene empty.
        ASSERT_TRUE(evaluate(0.0));
        EXPECT_EQ(engineObjects[0], nullptr);
        EXPECT_EQ(scene->GetNumObjects(), 0);
        const std::vector<double> rest = output(0);
        ASSERT_EQ(rest.size(), size_t(14 * tetCount));
        for (int n = 0; n < tetCount; ++n) {
            for (int c = 0; c < 4; ++c) {
                const int node = cube.tets[size_t(4 * n + c)];
                for (int a = 0; a < 3; ++a)
                    EXPECT_EQ(rest[size_t(12 * n + 3 * c + a)], cube.points[size_t(3 * node + a)] + at[a]);
            }
            const TetStateRecord r = readTetState(rest.data(), tetCount, n);
            EXPECT_EQ(r.faceFlags, 0u);
            EXPECT_EQ(r.islandId, 0);
            EXPECT_EQ(r.value, 0.0f);
        }
    }

    // A scene scale of 2 makes engine lengths twice the scene's: a point at height 1 in a cube
    // raised by 5 becomes a node at y = 12.
    ASSERT_TRUE(evaluate(kFrame, 8, 2.0));
    Object* object = engineObjects[0];
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(newObjectsSeen, std::vector<Object*>{object});
    EXPECT_EQ(object->GetNumTets(), tetCount);
    EXPECT_EQ(object->GetNumNodes(), cube.vertexCount());
    // The engine keeps these of the creation flags (0x2000 and internal collision it does not store).
    const uint32_t want = OBJECT_PARTITION | OBJECT_SELF_COLLISION | 0x8000u;
    // Masked on both sides, so all wanted bits must be set while other flags the engine may hold
    // are ignored.
    EXPECT_EQ(object->GetFlags() & want, want);
    EXPECT_FALSE(object->GetFlags() & OBJECT_DISABLED);
    // Nodes start at the transformed points times the scene scale.
    for (int k = 0; k < object->GetNumNodes(); ++k) {
        const Vec3& rest = object->GetNode(k)->GetRestPosition();
        EXPECT_EQ(rest.y, float(2.0 * (cube.points[size_t(3 * k + 1)] + at[1])));
    }
    int32_t k = 0;
    for (Tet** t = object->TetsBegin(); t != object->TetsEnd(); ++t, ++k) {
        // The user data holds the tetrahedron's index in the mesh.
        EXPECT_EQ((*t)->GetUserData(), uint64_t(k));
        EXPECT_EQ((*t)->GetTag(), 0);
        EXPECT_GT(tetDeterminant(*t), 0.0);
        EXPECT_EQ(std::string((*t)->GetMaterial()->GetName()), "steel");
        // The record remembers the nodes each tetrahedron was built with. writeTetFlags later
        // compares them with the current ones to find corners whose node was replaced.
        for (int c = 0; c < 4; ++c) EXPECT_EQ(tetRecords[0][size_t(k)].nodes[c], (*t)->GetNode(c));
    }
    ASSERT_EQ(materialIds[0].size(), 1u);
    EXPECT_EQ(ev->tetCounts[0], tetCount);

    // The simulated state: corners back in scene units, fallen a little under gravity.
    const std::vector<double> state = output(0);
    ASSERT_EQ(state.size(), size_t(14 * tetCount));
    for (int n = 0; n < tetCount; ++n) {
        for (int c = 0; c < 4; ++c) {
            const int node = cube.tets[size_t(4 * n + c)];
            const double y = state[size_t(12 * n + 3 * c + 1)];
            EXPECT_LT(y, cube.points[size_t(3 * node + 1)] + at[1]);
            // The lower bound also catches a scale that was not taken out again: the lowest
            // corners rest at y = 5 in scene units but at 10 in the engine.
            EXPECT_GT(y, cube.points[size_t(3 * node + 1)] + at[1] - 0.1);
            EXPECT_NEAR(state[size_t(12 * n + 3 * c)], cube.points[size_t(3 * node)], 1e-3);
        }
        const TetStateRecord r = readTetState(state.data(), tetCount, n);
        EXPECT_EQ(r.faceFlags, 0u);
        EXPECT_EQ(r.reserved, 0u);
        EXPECT_GE(r.value, 0.0f);
    }
}

TEST_F(SceneEvaluationTest, AMaterialEditPushesTheSameNamedMaterialAgain) {
    const double at[3] = {0, 0, 0};
    setCube(0, at, materialListText({steel()}), stateText());
    ASSERT_TRUE(evaluate(0.0));
    ASSERT_TRUE(evaluate(kFrame));
    Material* first = materialNamed(scene, "steel");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetReal(MATERIAL_YOUNGS), 1e6);

    MaterialRecord stiffer = steel();
    stiffer.youngs = 5e7;
    // Only the text of the materials input changes; mesh, transform and state stay as they were.
    h.handle("sc.drivenTetMaterials[0]").set(MString(materialListText({stiffer}).c_str()));
    ASSERT_TRUE(evaluate(2 * kFrame));
    // The same pointer shows the material was rewritten in place, so tetrahedra that refer to it
    // pick up the new value.
    EXPECT_EQ(materialNamed(scene, "steel"), first);
    EXPECT_EQ(first->GetReal(MATERIAL_YOUNGS), 5e7);
    // materialNamed stops at the first match, so a duplicate can only be found by counting.
    int named = 0;
    for (Material** m = scene->MaterialsBegin(); m != scene->MaterialsEnd(); ++m)
        named += std::string((*m)->GetName()) == "steel";
    EXPECT_EQ(named, 1);

    // The same text again changes nothing: no new push.
    first->SetReal(MATERIAL_YOUNGS, 123.0);
    // 123 is neither of the values pushed. It was set behind the driver's back and survives only
    // if the unchanged text triggers no push; otherwise 5e7 would be back.
    ASSERT_TRUE(evaluate(3 * kFrame));
    EXPECT_EQ(first->GetReal(MATERIAL_YOUNGS), 123.0);
}

TEST_F(SceneEvaluationTest, MaterialRegionsGiveTheirTetrahedraTheRegionMaterial) {
    const double at[3] = {0, 0, 0};
    setCube(0, at, materialListText({steel()}), stateText());
    h.handle("sc.materialRegionsMaterials[0]").set(MString(materialListText({steel("rubber")}).c_str()));
    MIntArray indices;
    // One index for each of the cube's 6 tetrahedra: 0 keeps the object's own material and 1 picks
    // the first entry of the region list. Tetrahedra 0 and 1 therefore become "rubber".
    for (int k = 0; k < 6; ++k) indices.append(k < 2 ? 1 : 0);
    MFnIntArrayData indexData;
    h.handle("sc.materialRegionsIndices[0]").set(indexData.create(indices));
    ASSERT_TRUE(evaluate(0.0));
    ASSERT_TRUE(evaluate(kFrame));
    Object* object = engineObjects[0];
    ASSERT_NE(object, nullptr);
    int k = 0;
    for (Tet** t = object->TetsBegin(); t != object->TetsEnd(); ++t, ++k)
        EXPECT_EQ(std::string((*t)->GetMaterial()->GetName()), k < 2 ? "rubber" : "steel") << k;
}

// Nodes marked in the mesh are fixed and carried along by the transform. When the marks disappear,
// one evaluation lists the nodes as released and the one after it lists none.
TEST_F(SceneEvaluationTest, DrivenNodesFollowTheMeshAndAreReleasedOnce) {
    const double at[3] = {0, 0, 0};
    const std::vector<int> driven{0, 1};
    setCube(0, at, materialListText({steel()}), stateText(), driven);
    ASSERT_TRUE(evaluate(0.0));
    ASSERT_TRUE(evaluate(kFrame));
    Object* object = engineObjects[0];
    ASSERT_NE(object, nullptr);
    // Only nodes 0 and 1 carry the mark, so they alone may be fixed; the other six stay free.
    for (int k = 0; k < object->GetNumNodes(); ++k)
        EXPECT_EQ(bool(object->GetNode(k)->GetFlags() & NODE_FIXED), k < 2) << k;
    EXPECT_EQ(drivenFlags[0][0], 1);
    EXPECT_EQ(drivenFlags[0][2], 0);

    // The mesh moves by 0.25 along x: the driven nodes reach it after the last sub-step.
    const double moved[3] = {0.25, 0, 0};
    setCube(0, moved, materialListText({steel()}), stateText(), driven);
    ASSERT_TRUE(evaluate(2 * kFrame));
    ASSERT_EQ(ev->drivenNodes.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        const Vec3& p = object->GetNode(k)->GetPosition();
        // k & 1 is the rest x of these two nodes, 0 for node 0 and 1 for node 1, so 0.25 and 1.25
        // are expected. The tolerance allows for the engine's float positions.
        EXPECT_NEAR(p.x, (k & 1) + 0.25, 1e-5) << k;
        EXPECT_FALSE(ev->drivenNodes[size_t(k)].released);
    }

    // No longer driven: released once, with the tetrahedra regrouped.
    setCube(0, moved, materialListText({steel()}), stateText());
    ASSERT_TRUE(evaluate(3 * kFrame));
    ASSERT_EQ(ev->drivenNodes.size(), 2u);
    for (const DrivenNode& d : ev->drivenNodes) EXPECT_TRUE(d.released);
    for (int k = 0; k < object->GetNumNodes(); ++k) EXPECT_FALSE(object->GetNode(k)->GetFlags() & NODE_FIXED);
    int32_t k = 0;
    // Gives each tetrahedron a group of its own: number 0 gets -1 and number 5 gets -6.
    for (Tet** t = object->TetsBegin(); t != object->TetsEnd(); ++t, ++k) EXPECT_EQ((*t)->GetGroup(), -1 - k);
    ASSERT_TRUE(evaluate(4 * kFrame));
    EXPECT_TRUE(ev->drivenNodes.empty());
}

TEST_F(SceneEvaluationTest, AMeshThatGainsPointsMakesANewObject) {
    const double at[3] = {0, 0, 0};
    setCube(0, at, materialListText({steel()}), stateText());
    ASSERT_TRUE(evaluate(0.0));
    ASSERT_TRUE(evaluate(kFrame));
    ASSERT_NE(engineObjects[0], nullptr);
    // The id is compared instead of the pointer, because a new object could be allocated at the
    // address of the old one.
    const int firstId = engineObjects[0]->GetId();

    // Two cells of 0.5 along each side fill the same unit cube, but with 27 points instead of 8
    // and 48 tetrahedra instead of 6.
    const CubeGridMesh bigger = makeCubeGridMesh(2, 0.5);
    const double zero[3] = {0, 0, 0};
    setElement(0, tetMeshData(bigger.points, bigger.tets, zero), at, materialListText({steel()}), stateText());
    ASSERT_TRUE(evaluate(2 * kFrame));
    ASSERT_NE(engineObjects[0], nullptr);
    EXPECT_NE(engineObjects[0]->GetId(), firstId);
    EXPECT_EQ(newObjectsSeen.size(), 1u);
    // Still one object: the old one was removed from the scene and not left beside its
    // replacement.
    EXPECT_EQ(scene->GetNumObjects(), 1);
    EXPECT_EQ(engineObjects[0]->GetNumTets(), bigger.tetCount());
    EXPECT_EQ(output(0).size(), size_t(14 * bigger.tetCount()));
}

// A disabled object is held compressed and reports no nodes: its mesh gaining points still makes
// a new object of the bigger mesh (disabled again by its state), while an unchanged mesh keeps it.
TEST_F(SceneEvaluationTest, ADisabledObjectWhoseMeshGainsPointsIsRebuilt) {
    const double at[3] = {0, 0, 0};
    setCube(0, at, materialListText({steel()}), stateText(true));
    ASSERT_TRUE(evaluate(0.0));
    ASSERT_TRUE(evaluate(kFrame));
    ASSERT_NE(engineObjects[0], nullptr);
    ASSERT_TRUE(engineObjects[0]->GetFlags() & OBJECT_DISABLED);
    const int firstId = engineObjects[0]->GetId();
    // Evaluated again with no input changed, to show that the disabled object's lack of nodes is
    // not mistaken for a changed mesh.
    ASSERT_TRUE(evaluate(2 * kFrame));
    ASSERT_NE(engineObjects[0], nullptr);
    EXPECT_EQ(engineObjects[0]->GetId(), firstId); // same mesh: held, not re-created

    const CubeGridMesh bigger = makeCubeGridMesh(2, 0.5);
    const double zero[3] = {0, 0, 0};
    setElement(0, tetMeshData(bigger.points, bigger.tets, zero), at, materialListText({steel()}), stateText(true));
    ASSERT_TRUE(evaluate(3 * kFrame));
    ASSERT_NE(engineObjects[0], nullptr);
    EXPECT_NE(engineObjects[0]->GetId(), firstId);
    EXPECT_TRUE(engineObjects[0]->GetFlags() & OBJECT_DISABLED);
    EXPECT_EQ(scene->GetNumObjects(), 1);
    const int secondId = engineObjects[0]->GetId();
    ASSERT_TRUE(evaluate(4 * kFrame));
    EXPECT_EQ(engineObjects[0]->GetId(), secondId); // built from the bigger mesh: held from now on

    // Enabling makes the object's contents readable again, so the node count can now prove that
    // the held object really was built from the bigger mesh.
    h.handle("sc.drivenTetStates[0]").set(MString(stateText(false).c_str()));
    ASSERT_TRUE(evaluate(5 * kFrame));
    EXPECT_EQ(engineObjects[0]->GetId(), secondId);
    EXPECT_FALSE(engineObjects[0]->GetFlags() & OBJECT_DISABLED);
    EXPECT_EQ(engineObjects[0]->GetNumTets(), bigger.tetCount());
    EXPECT_EQ(engineObjects[0]->GetNumNodes(), static_cast<int>(bigger.vertexCount()));
}

TEST_F(SceneEvaluationTest, PointsPastTheNodeCapacityLeaveAnObjectWithoutTetrahedra) {
    // One tetrahedron (capacity 4 nodes) on a mesh of 9 points.
    std::vector<double> points{0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1};
    // Five more points that no tetrahedron uses. The capacity is four nodes for each tetrahedron,
    // so 9 points don't fit into an object made for one.
    for (int k = 0; k < 5; ++k) points.insert(points.end(), {5.0 + k, 0, 0});
    const double at[3] = {0, 0, 0};
    setElement(0, tetMeshData(points, {0, 1, 2, 3}, at), at, materialListText({steel()}), stateText());
    ASSERT_TRUE(evaluate(0.0));
    // The rest pose is written from the mesh and does not depend on the engine's capacity: one
    // tetrahedron, 14 doubles.
    EXPECT_EQ(output(0).size(), 14u);
    ASSERT_TRUE(evaluate(kFrame));
    // The object stays in the table after the failure, but without tetrahedra.
    ASSERT_NE(engineObjects[0], nullptr);
    EXPECT_EQ(engineObjects[0]->GetNumTets(), 0);
    EXPECT_TRUE(anyStartsWith(h.messageTexts("error"), "Internal error while creating ZEL object"));
}

TEST_F(SceneEvaluationTest, ElementProblemsAreReportedAndSkipped) {
    const double at[3] = {0, 0, 0};
    const CubeGridMesh cube = makeCubeGridMesh(1);
    // Index 0 has a mirrored transform; index 1 a mesh without points; index 2 a bad state.
    setCube(0, at, materialListText({steel()}), stateText());
    MMatrix mirror;
    // Negating one axis of the identity gives a negative determinant, which is what the scaling
    // warning is about.
    mirror.matrix[0][0] = -1;
    h.handle("sc.drivenTetTransform[0]").set(mirror);
    MFnMeshData dataFn;
    MObject empty = dataFn.create();
    MFnMesh emptyMesh;
    // Valid mesh data with no points and no polygons, as opposed to an input that was never set.
    emptyMesh.create(0, 0, MPointArray(), MIntArray(), MIntArray(), empty);
    setElement(1, empty, at, materialListText({steel()}), stateText());
    // Neither an empty material list nor an unreadable state stops the element: both are warned
    // about and replaced by defaults.
    setCube(2, at, "<materialList></materialList>", "<notAState/>");
    ASSERT_TRUE(evaluate(0.0));
    // A second, later time is needed, because the first evaluation doesn't build objects even for
    // sound elements.
    ASSERT_TRUE(evaluate(kFrame));
    const auto warnings = h.messageTexts("warning");
    for (const char* text : {"ZEL: negative scaling for object at index 0", "ZEL: no tet mesh found for index 1",
                             "ZEL: no material found for index 2", "ZEL: can't read states for index 2"})
        EXPECT_TRUE(anyStartsWith(warnings, text)) << text;
    EXPECT_EQ(engineObjects[0], nullptr);
    EXPECT_EQ(engineObjects[1], nullptr);
    EXPECT_NE(engineObjects[2], nullptr); // defaults: built with the scene's default material
}

TEST_F(SceneEvaluationTest, MismatchedElementIndicesSkipTheElement) {
    const CubeGridMesh cube = makeCubeGridMesh(1);
    const double at[3] = {0, 0, 0};
    h.handle("sc.drivenTetMesh[0]").set(tetMeshData(cube.points, cube.tets, at));
    // The only transform element has index 3, while the mesh has index 0. Both sit at position 0
    // of their arrays, so the jumps succeed and only a comparison of the indices can reveal the
    // mismatch.
    h.handle("sc.drivenTetTransform[3]").set(MMatrix());
    h.handle("sc.drivenTetMaterials[0]").set(MString(materialListText({steel()}).c_str()));
    h.handle("sc.drivenTetStates[0]").set(MString(stateText().c_str()));
    h.handle("sc.outputTetNodes[0]");
    ASSERT_TRUE(evaluate(0.0));
    // A skipped element gets no rest pose either.
    EXPECT_TRUE(output(0).empty());
    EXPECT_TRUE(
        anyStartsWith(h.messageTexts("warning"), "ZEL: scene has mismatching input indexes (transform) for index 0"));
}

// One tetrahedron that can't be simulated, and the word the error message uses for it.
struct DegenerateCase {
    double apexZ; // apex height of a tetrahedron on a unit right triangle: d = apexZ
    const char* kind;
};
// The first row is positive and still refused, so there is a lower limit above zero. The last has
// a large volume but the wrong orientation.
constexpr DegenerateCase kDegenerate[] = {{5e-10, "too small"}, {0.0, "flat"}, {-1.0, "inverted"}};

TEST_F(SceneEvaluationTest, DegenerateTetrahedraDisableTheObjectForGood) {
    for (const DegenerateCase& c : kDegenerate) {
        // Each row needs an object of its own, since a disabled one is kept for the rest of the
        // run.
        restart();
        // Nodes 0..3 with ((p1 - p0) x (p2 - p0)) . (p3 - p0) = -apexZ, the model orientation.
        const std::vector<double> points{0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, c.apexZ};
        const double at[3] = {0, 0, 0};
        setElement(0, tetMeshData(points, {0, 1, 2, 3}, at), at, materialListText({steel()}), stateText());
        ASSERT_TRUE(evaluate(0.0));
        ASSERT_TRUE(evaluate(kFrame));
        Object* object = engineObjects[0];
        ASSERT_NE(object, nullptr);
        EXPECT_TRUE(object->GetFlags() & OBJECT_DISABLED) << c.kind;
        // The state text says enabled, so this mark goes with an object disabled for its
        // tetrahedra and not by its state.
        EXPECT_EQ(object->GetUserData(), 1u);
        const std::string text =
            std::string("ZEL: found at least one ") + c.kind + " tetrahedra for ZEL Object at index 0";
        EXPECT_TRUE(anyStartsWith(h.messageTexts("error"), text)) << text;
        // Still disabled, never output, at the next frame.
        h.handle("sc.outputTetNodes[0]").set(MFnDoubleArrayData().create(MDoubleArray()));
        // The output was emptied just before, so an output that is still empty afterwards proves
        // that nothing was written for the object.
        ASSERT_TRUE(evaluate(2 * kFrame));
        ASSERT_EQ(engineObjects[0], object);
        EXPECT_TRUE(object->GetFlags() & OBJECT_DISABLED);
        EXPECT_TRUE(output(0).empty());
    }
}

// Disabling through the state can be undone, unlike disabling for degenerate tetrahedra: the same
// object comes back with its 6 tetrahedra and is output again.
TEST_F(SceneEvaluationTest, AStateThatSaysDisabledHoldsTheObjectOutUntilEnabled) {
    const double at[3] = {0, 0, 0};
    setCube(0, at, materialListText({steel()}), stateText());
    ASSERT_TRUE(evaluate(0.0));
    ASSERT_TRUE(evaluate(kFrame));
    Object* object = engineObjects[0];
    h.handle("sc.drivenTetStates[0]").set(MString(stateText(true).c_str()));
    ASSERT_TRUE(evaluate(2 * kFrame));
    EXPECT_TRUE(object->GetFlags() & OBJECT_DISABLED);
    EXPECT_EQ(engineObjects[0], object); // held, not re-created
    h.handle("sc.drivenTetStates[0]").set(MString(stateText(false).c_str()));
    ASSERT_TRUE(evaluate(3 * kFrame));
    EXPECT_EQ(engineObjects[0], object);
    EXPECT_EQ(scene->GetNumObjects(), 1);
    EXPECT_FALSE(object->GetFlags() & OBJECT_DISABLED);
    EXPECT_EQ(object->GetNumTets(), 6);
    EXPECT_EQ(output(0).size(), size_t(14 * 6));
}

TEST_F(SceneEvaluationTest, ForceFieldsHandTheirVectorsToTheNodesOfTheirGroup) {
    const double at[3] = {0, 0, 0};
    // Asks for force fields 7 and 9, of which only 7 is supplied below.
    setCube(0, at, materialListText({steel()}), stateText(false, {}, {7, 9}));
    ASSERT_TRUE(evaluate(0.0));
    ForceField field;
    field.group = 7;
    for (int k = 0; k < 5; ++k) field.forces.append(MVector(k, 0, 0)); // fewer than the 8 nodes
    ASSERT_TRUE(evaluate(kFrame, 8, 1.0, false, {}, {field}));         // creation: no forces yet
    EXPECT_TRUE(ev->nodeForces.empty());
    h.clearMessages();
    ASSERT_TRUE(evaluate(2 * kFrame, 8, 1.0, false, {}, {field}));
    // Node k gets vector k. The field has 5 vectors, so nodes 5 to 7 get no force at all.
    ASSERT_EQ(ev->nodeForces.size(), 5u);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(ev->nodeForces[size_t(k)].node, engineObjects[0]->GetNode(k));
        EXPECT_EQ(ev->nodeForces[size_t(k)].force[0], double(k));
    }
    // The counter advances for all 8 nodes, including the three beyond the field's last vector.
    EXPECT_EQ(ev->forceCounters[0], 8);
    // Group 9 is missing: said once, not for each of the 8 nodes nor again on the next frame.
    ASSERT_TRUE(evaluate(3 * kFrame, 8, 1.0, false, {}, {field}));
    // An exact match of the whole list over two evaluations. It works across them because
    // shownThisRun outlives the driver. Messages were cleared after the creation frame, so that
    // frame can't have used up the single report.
    EXPECT_EQ(h.messageTexts("warning"),
              std::vector<std::string>{"ZEL: object at index 0 requires force field with id 9"});
}

TEST_F(SceneEvaluationTest, GlueAllGluesOverlappingNewObjectsAndOnlyThose) {
    // Unit cubes at x = 0 and x = 0.9 overlap by 0.1, while the one at x = 10 touches neither.
    const double a[3] = {0, 0, 0}, b[3] = {0.9, 0, 0}, far[3] = {10, 0, 0};
    setCube(0, a, materialListText({steel()}), stateText());
    setCube(1, b, materialListText({steel()}), stateText());
    setCube(2, far, materialListText({steel()}), stateText());
    ASSERT_TRUE(evaluate(0.0));
    ASSERT_TRUE(evaluate(kFrame, 8, 1.0, true));
    // A region without planes sets no limit, so this asks about the whole of both objects.
    EXPECT_GT(glueObjects({engineObjects[0], engineObjects[1]}, GlueRegion{}), 0);
    EXPECT_EQ(glueObjects({engineObjects[0], engineObjects[2]}, GlueRegion{}), 0);
    EXPECT_EQ(glueObjects({engineObjects[0], engineObjects[0]}, GlueRegion{}), 0); // one object never pairs
    // Adds up the glue partners of every tetrahedron of one object. A glued pair is seen from both
    // of its sides, so both objects must show a count above zero.
    const auto gluedCount = [](Object* o) {
        int glued = 0;
        Tet* buffer[64];
        for (Tet** t = o->TetsBegin(); t != o->TetsEnd(); ++t) glued += (*t)->GetGluedTets(buffer, 64);
        return glued;
    };
    EXPECT_GT(gluedCount(engineObjects[0]), 0);
    EXPECT_GT(gluedCount(engineObjects[1]), 0);
    EXPECT_EQ(gluedCount(engineObjects[2]), 0);
    EXPECT_TRUE(h.messageTexts("warning").empty());
}

// The control for the glue tests: the same overlap of 0.1, but neither glue-all nor a region asks
// for glue.
TEST_F(SceneEvaluationTest, WithoutGlueAllOrRegionsNothingIsGlued) {
    const double a[3] = {0, 0, 0}, b[3] = {0.9, 0, 0};
    setCube(0, a, materialListText({steel()}), stateText());
    setCube(1, b, materialListText({steel()}), stateText());
    ASSERT_TRUE(evaluate(0.0));
    ASSERT_TRUE(evaluate(kFrame));
    Tet* buffer[64];
    for (Object* o : {engineObjects[0], engineObjects[1]})
        for (Tet** t = o->TetsBegin(); t != o->TetsEnd(); ++t) EXPECT_EQ((*t)->GetGluedTets(buffer, 64), 0);
}

TEST_F(SceneEvaluationTest, GlueRegionsGlueTheirMembersWhereTheirTetrahedraReachIntoTheRegion) {
    const double a[3] = {0, 0, 0}, b[3] = {0.9, 0, 0};
    setCube(0, a, materialListText({steel()}), stateText(false, {4}));
    // Region 5 is not supplied, which must cost a warning but not the membership in region 4.
    setCube(1, b, materialListText({steel()}), stateText(false, {4, 5}));
    ASSERT_TRUE(evaluate(0.0));
    GlueRegion region;
    region.groupId = 4;
    // A plane {a, b, c, d} keeps the side where ax + by + cz + d <= 0; here y - 0.5 <= 0.
    region.planes = {{0, 1, 0, -0.5}}; // the half y <= 0.5
    ASSERT_TRUE(evaluate(kFrame, 8, 1.0, false, {region}));
    // The driver filled in the members from the states; the test supplied only the id and the
    // plane.
    ASSERT_EQ(ev->glueRegions[0].members.size(), 2u);
    EXPECT_TRUE(anyStartsWith(h.messageTexts("warning"), "ZEL: object at index 1 requires glue region with id 5"));
    const int all = glueObjects({engineObjects[0], engineObjects[1]}, GlueRegion{});
    const int inRegion = glueObjects({engineObjects[0], engineObjects[1]}, ev->glueRegions[0]);
    EXPECT_GT(inRegion, 0);
    // Equality is allowed, because a tetrahedron counts as soon as it reaches into the region, and
    // those of a cube one cell high may all reach below y = 0.5.
    EXPECT_LE(inRegion, all);
    // A copy keeps the members, so only the changed plane can bring the count down to 0.
    GlueRegion nowhere = ev->glueRegions[0];
    nowhere.planes = {{0, 1, 0, 100}}; // y <= -100
    EXPECT_EQ(glueObjects({engineObjects[0], engineObjects[1]}, nowhere), 0);
}

TEST_F(SceneEvaluationTest, ADisabledObjectIsNeitherGluedNorGluedTo) {
    const double a[3] = {0, 0, 0}, b[3] = {0.9, 0, 0};
    setCube(0, a, materialListText({steel()}), stateText());
    setCube(1, b, materialListText({steel()}), stateText(true));
    ASSERT_TRUE(evaluate(0.0));
    // Removes the rest pose the first evaluation wrote, so the check at the end shows that the
    // disabled object wrote nothing later.
    h.handle("sc.outputTetNodes[1]").set(MFnDoubleArrayData().create(MDoubleArray()));
    ASSERT_TRUE(evaluate(kFrame, 8, 1.0, true));
    EXPECT_TRUE(engineObjects[1]->GetFlags() & OBJECT_DISABLED);
    Tet* buffer[64];
    for (Tet** t = engineObjects[0]->TetsBegin(); t != engineObjects[0]->TetsEnd(); ++t)
        EXPECT_EQ((*t)->GetGluedTets(buffer, 64), 0);
    EXPECT_TRUE(output(1).empty());
}

// One further evaluation after a normal frame: its length, its sub-step count and the message
// expected if it is refused.
struct SubStepCase {
    double subSteps, span;
    const char* kind;    // of the message that refuses the step; "" when the step is taken
    const char* refusal; // how that message starts
};
constexpr const char* kTooLong = "ZEL: time delta too big, simulation can't be done";
constexpr const char* kTooMany = "ZEL: subStep 2147483647 is more than the 10000 sub-steps a frame may take";
// What counts is the length of a sub-step, span divided by subSteps. A span of 0.04 s in one
// sub-step is taken and 1/24 s, about 0.0417, is refused, so the limit lies between them. Halving
// the frame gives about 0.0208 s, which passes. Zero sub-steps are refused with the same message
// as a step that is too long.
constexpr SubStepCase kSubSteps[] = {
    {8, kFrame, "", ""},
    {1, kFrame, "info", kTooLong},
    {2, kFrame, "", ""},
    {1, 0.04, "", ""},
    {0, kFrame, "info", kTooLong},
    // Refused at once, not stepped for hours.
    {2147483647, kFrame, "warning", kTooMany},
};

TEST_F(SceneEvaluationTest, SubStepsLongerThanTheLimitOrTooManyAreRefused) {
    for (const SubStepCase& c : kSubSteps) {
        // Needed for each row, because every row starts from the same fresh cube and the same
        // time.
        restart();
        const double at[3] = {0, 5, 0};
        setCube(0, at, materialListText({steel()}), stateText());
        ASSERT_TRUE(evaluate(0.0));
        ASSERT_TRUE(evaluate(kFrame)); // creates the object and simulates one frame
        const double before = engineObjects[0]->GetNode(0)->GetPosition().y;
        h.clearMessages();
        // The previous evaluation was at kFrame, so the step to simulate is exactly c.span.
        ASSERT_TRUE(evaluate(kFrame + c.span, c.subSteps));
        const double after = engineObjects[0]->GetNode(0)->GetPosition().y;
        const bool stepped = !*c.kind;
        // The cube falls freely, so its first node is lower if and only if the step was simulated.
        EXPECT_EQ(after < before, stepped) << c.subSteps << " " << c.span;
        if (stepped) {
            EXPECT_FALSE(anyStartsWith(h.messageTexts("info"), kTooLong)) << c.subSteps;
        } else {
            EXPECT_TRUE(anyStartsWith(h.messageTexts(c.kind), c.refusal)) << c.subSteps;
        }
        EXPECT_EQ(output(0).size(), size_t(14 * 6)); // output either way, unchanged when refused
    }
}

TEST_F(SceneEvaluationTest, TetFlagsKeepFreedFacesAndMarkReplacedNodes) {
    const double at[3] = {0, 0, 0};
    setCube(0, at, materialListText({steel()}), stateText());
    ASSERT_TRUE(evaluate(0.0));
    ASSERT_TRUE(evaluate(kFrame));
    Object* object = engineObjects[0];
    const int tetCount = object->GetNumTets();
    // A copy, so the invented changes below leave the driver's own table alone.
    std::vector<TetRecord> records = tetRecords[0];
    // Pretends that faces 0 and 2 were freed in an earlier frame. They must be reported again
    // although the engine shows no fracture now.
    records[1].faceFlags = 0x5;
    records[2].nodes[3] = records[2].nodes[0]; // as if fracture had replaced corner 3's node
    std::vector<double> data(size_t(14 * tetCount), 0.0);
    writeTetFlags(data.data(), object, records.data());
    for (int n = 0; n < tetCount; ++n) {
        const TetStateRecord r = readTetState(data.data(), tetCount, n);
        // Bits 0 to 3 stand for the faces and bit 4, 0x10, for a corner whose node differs from
        // the recorded one.
        const uint32_t want = (n == 1 ? 0x5u : 0u) | (n == 2 ? 0x10u : 0u);
        EXPECT_EQ(r.faceFlags, want) << n;
        EXPECT_EQ(r.reserved, 0u);
        Island* island = object->GetTet(n)->GetIsland();
        // A tetrahedron without an island is written with id 0.
        EXPECT_EQ(r.islandId, island ? island->GetId() : 0);
    }
    EXPECT_EQ(records[2].faceFlags, 0u);            // bit 4 is never kept in the record
    writeTetFlags(nullptr, object, records.data()); // nothing to write into: nothing happens
    // A null object is likewise accepted, and the call does nothing.
    writeTetFlags(data.data(), nullptr, records.data());
}

TEST_F(SceneEvaluationTest, CachingStoresTheRestPoseTheSimulatedFramesAndDisabledObjectsAsUnchanged) {
    // With an empty path the cache picks a temporary file of its own, which is deleted with the
    // cache in TearDown.
    cache = std::make_unique<SceneCache>(L"", false, 1u << 20, 1u << 20);
    const double a[3] = {0, 5, 0}, b[3] = {3, 5, 0};
    setCube(0, a, materialListText({steel()}), stateText());
    setCube(1, b, materialListText({steel()}), stateText(true));
    ASSERT_TRUE(evaluate(0.0));
    ASSERT_TRUE(evaluate(kFrame));
    std::vector<double> scratch;
    for (double t : {0.0, kFrame}) {
        const MeshDataView stored = cache->getMesh(t, 0, &scratch);
        // The output holds only the latest frame, so values are compared for kFrame alone; for
        // time 0 only the size is checked.
        const std::vector<double> out = t == 0.0 ? std::vector<double>() : output(0);
        ASSERT_EQ(stored.count, uint64_t(14 * 6)) << t;
        for (uint64_t k = 0; k < stored.count && !out.empty(); ++k) EXPECT_EQ(stored.at(k), out[k]) << k;
    }
    // The disabled object is stored as unchanged since its rest pose.
    const MeshDataView rest = cache->getMesh(0.0, 1, &scratch);
    const MeshDataView held = cache->getMesh(kFrame, 1, &scratch);
    ASSERT_EQ(held.count, rest.count);
    // The y of the first corner is still its rest height of 5, so the disabled object didn't fall
    // in the cached frame.
    EXPECT_EQ(held.at(1), 5.0);
}

TEST_F(SceneEvaluationTest, FractureLeavesStickyFaceFlagsAndMarksSplitCorners) {
    // A 2 x 2 x 2 block of brittle material whose bottom layer is driven away fast.
    MaterialRecord brittle = steel("glass");
    brittle.toughness = 1.0;
    const CubeGridMesh block = makeCubeGridMesh(2, 0.5);
    std::vector<int> bottom;
    for (int k = 0; k < block.vertexCount(); ++k)
        if (block.points[size_t(3 * k + 1)] == 0.0) bottom.push_back(k);
    const double at[3] = {0, 0, 0};
    setElement(0, tetMeshData(block.points, block.tets, at, bottom), at, materialListText({brittle}), stateText());
    ASSERT_TRUE(evaluate(0.0));
    ASSERT_TRUE(evaluate(kFrame));
    const int tetCount = block.tetCount();
    std::vector<uint32_t> seen(size_t(tetCount), 0);
    for (int f = 2; f < 8; ++f) {
        // The layer drops by 0.5, one cell height, in each frame: -0.5 at f = 2 and -3 at f = 7.
        const double away[3] = {0, -0.5 * (f - 1), 0};
        setElement(0, tetMeshData(block.points, block.tets, at, bottom), away, materialListText({brittle}),
                   stateText());
        // The mesh moves down; only its driven bottom layer follows, tearing the block apart.
        ASSERT_TRUE(evaluate(f * kFrame));
        const std::vector<double> state = output(0);
        ASSERT_EQ(state.size(), size_t(14 * tetCount));
        for (int n = 0; n < tetCount; ++n) {
            const uint32_t flags = readTetState(state.data(), tetCount, n).faceFlags;
            // Face bits seen in earlier frames must be present again. With 0x5 seen, flags of 0x7
            // pass and 0x1 fails. The mask leaves out the corner bit, which is not kept in the
            // record.
            EXPECT_EQ(flags & seen[size_t(n)] & 0xfu, seen[size_t(n)] & 0xfu) << "face bits are sticky";
            EXPECT_EQ(flags & ~0x1fu, 0u);
            // Added only after the check, so a frame is compared with the frames before it and not
            // with itself.
            seen[size_t(n)] |= flags;
        }
    }
    // The union over all tetrahedra guards against an empty success: if nothing had broken, the
    // checks in the loop would pass as well.
    uint32_t any = 0;
    for (uint32_t f : seen) any |= f;
    EXPECT_TRUE(any & 0xfu) << "no face was freed";
    EXPECT_TRUE(any & 0x10u) << "no corner node was replaced";
}

// Null root, scene and cache are accepted: the step reports success though time moves from 1 to 2,
// the push returns null, and gluing an empty list finds no pairs.
TEST(SceneEvaluationAlone, WithoutASceneNothingIsBuiltOrStepped) {
    EngineObjectTable objects;
    MaterialIdTable ids;
    TetRecordTable records;
    DrivenFlagTable flags;
    SceneEvaluation ev(nullptr, nullptr, 1.0, nullptr, objects, ids, records, flags);
    MArrayDataHandle none;
    EXPECT_EQ(ev.simulate(none, 2.0, 8, false, SceneScale(1.0)), MStatus::kSuccess);
    EXPECT_EQ(pushMaterial(nullptr, nullptr, MaterialRecord("x"), false), nullptr);
    EXPECT_EQ(glueObjects({}, GlueRegion{}), 0);
}
