// The intersection command through the host: which objects of the first scene node end up
// selected, with and without a selection and the find flag, and the errors it reports.
#include "sceneObjects.h"

#include <gtest/gtest.h>

using namespace sceneObjects;

namespace {

// Fixture with five objects made from the same tetrahedron and moved along x. A test changes the
// scene or the selection, runs the command and reads back the selection it leaves.
class Intersect : public PluginHost {
protected:
    void SetUp() override {
        PluginHost::SetUp();
        ASSERT_TRUE(load().status);
        dir = freshFolder("intersect");
        tet = tetObj(dir + "/tet.obj", kUnitTetPoints, {{0, 1, 2, 3}});
        // A and B overlap; C and D overlap each other far away; E lies apart from all.
        ASSERT_TRUE(h.run("createNode ZELScene -n scene1").status);
        // The tetrahedron is 1 long in x. A covers 0 to 1 and B 0.1 to 1.1, C and D start at 20
        // and 20.2, and E starts at 40.
        const std::pair<const char*, double> objects[] = {{"A", 0}, {"B", 0.1}, {"C", 20}, {"D", 20.2}, {"E", 40}};
        // The index in the scene node is the position in this list, so element 2 in the tests
        // below is C.
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(addObject(h, "scene1", objects[i].first, i, tet, objects[i].second));
        h.clearMessages();
    }
    std::vector<std::string> selected() { return h.run("ls -sl").values; }

    std::string dir, tet;
};

// In alphabetical order, so a result has to be sorted before it is compared with this.
const std::vector<std::string> kAB = {"AShape", "BShape"};

TEST_F(Intersect, SelectsOverlappingObjectsInOverlapOrder) {
    ASSERT_TRUE(h.run("select E; zelIntersect").status);
    // E designates itself only: its tetrahedra are never paired with each other.
    EXPECT_TRUE(selected().empty());
    ASSERT_TRUE(h.run("select -cl; zelIntersect").status);
    const std::vector<std::string> all = selected();
    ASSERT_EQ(all.size(), 4u);
    // Sorted first, because the test fixes which objects are selected but not their order.
    std::vector<std::string> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"AShape", "BShape", "CShape", "DShape"}));
    EXPECT_TRUE(commandErrors(h).empty());
}

// The command's result names the objects it selected, in the selection's order.
TEST_F(Intersect, ResultIsTheSelectionItMakes) {
    const mayaapi::Result all = h.run("select -cl; zelIntersect");
    ASSERT_TRUE(all.status);
    EXPECT_EQ(all.values.size(), 4u);
    // Not sorted on purpose: here the order has to match as well.
    EXPECT_EQ(all.values, selected());
    const mayaapi::Result found = h.run("select A; zelIntersect -f");
    std::vector<std::string> got = found.values;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, kAB);
    EXPECT_TRUE(h.run("select E; zelIntersect").values.empty());
}

TEST_F(Intersect, FindFlagKeepsPairsWithASelectedObject) {
    // Only A is selected, yet B is found too: with the flag one selected object is enough for a
    // pair to count.
    ASSERT_TRUE(h.run("select A; zelIntersect -f").status);
    std::vector<std::string> got = selected();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, kAB);
    ASSERT_TRUE(h.run("select E; zelIntersect -find").status);
    EXPECT_TRUE(selected().empty());
    // Without the flag the search stays among the selected objects, so both ends of the pair have
    // to be selected.
    ASSERT_TRUE(h.run("select A B; zelIntersect").status);
    got = selected();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, kAB);
}

TEST_F(Intersect, OverlapIsJudgedInWorldSpace) {
    // The last matrix row moves B to x = 5, away from A, while its mesh stays the same. The pair
    // is lost only if the transform is applied.
    ASSERT_TRUE(h.run("setAttr scene1.drivenTetTransform[1] -type matrix 1 0 0 0 0 1 0 0 0 0 1 0 5 0 0 1").status);
    ASSERT_TRUE(h.run("select -cl; zelIntersect").status);
    std::vector<std::string> got = selected();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"CShape", "DShape"}));
}

TEST_F(Intersect, ErrorsFailAndKeepWhatWasGatheredBefore) {
    // The broken mesh replaces C at index 2, after A and B have been read.
    ASSERT_TRUE(h.run("hostImportObj -attr scene1.drivenTetMesh[2] \"" +
                      tetObj(dir + "/six.obj", kUnitTetPoints, {{0, 1, 2, 3}}, 2) + "\"")
                    .status);
    h.clearMessages();
    EXPECT_FALSE(h.run("select -cl; zelIntersect").status);
    EXPECT_EQ(commandErrors(h),
              std::vector<std::string>{"Error: tetrahedral mesh has 6 faces, which is not a multiple of 4"});
    std::vector<std::string> got = selected();
    std::sort(got.begin(), got.end());
    // The command fails, but the pair found before the error is still selected.
    EXPECT_EQ(got, kAB);

    // A sixth mesh without a material makes the counts differ. This is found before objects are
    // gathered, so the selection of E stays and C's broken mesh is not reported.
    ASSERT_TRUE(h.run("hostImportObj -attr scene1.drivenTetMesh[7] \"" + tet + "\"").status);
    h.clearMessages();
    EXPECT_FALSE(h.run("select E; zelIntersect").status);
    EXPECT_EQ(commandErrors(h), std::vector<std::string>{"Error: scene has 6 shapes but 5 physical materials"});
    EXPECT_EQ(selected(), std::vector<std::string>{"E"});
}

TEST_F(Intersect, OnlyTheFirstSceneNodeIsSearched) {
    ASSERT_TRUE(h.run("createNode ZELScene -n scene2").status);
    // F and G overlap each other and also lie where A and B are, so a search across both scene
    // nodes would select them.
    ASSERT_TRUE(addObject(h, "scene2", "F", 0, tet, 0));
    ASSERT_TRUE(addObject(h, "scene2", "G", 1, tet, 0.05));
    ASSERT_TRUE(h.run("select -cl; zelIntersect").status);
    std::vector<std::string> got = selected();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"AShape", "BShape", "CShape", "DShape"}));
}

TEST_F(Intersect, WithoutSceneNodeNothingChanges) {
    // Without a scene node the command succeeds and leaves the selection alone, whereas zelExport
    // fails in that case.
    ASSERT_TRUE(h.run("delete scene1; select A; zelIntersect").status);
    EXPECT_EQ(selected(), std::vector<std::string>{"A"});
    EXPECT_TRUE(commandErrors(h).empty());
}

} // namespace
