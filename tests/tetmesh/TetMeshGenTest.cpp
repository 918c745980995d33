#include "TetMeshGen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(TetMeshGen, ConstructedEmptyWithDefaultProgress) {
    TetMeshGen gen;
    EXPECT_EQ(gen.progress(123, 4), 0);
    EXPECT_EQ(gen.progressStart, 0);
    EXPECT_EQ(gen.progressEnd, 0);
    EXPECT_EQ(gen.logFile, nullptr);
    EXPECT_EQ(gen.densityRegions, nullptr);
    EXPECT_EQ(gen.nodePool.first, nullptr);
    EXPECT_EQ(gen.outPoints, nullptr);
    EXPECT_EQ(gen.numOutTets, 0);
    gen.release(); // a context that never ran releases cleanly
    gen.release();
    EXPECT_EQ(gen.outTriangles, nullptr);
}

// Records taken one after another are distinct and keep what was written into them however many
// follow (the pool grows without moving or handing out again a record in use), and after
// releasePools the context takes records afresh.
TEST(TetMeshGen, RecordsStayPutWhileThePoolGrows) {
    for (const int count : {1, 1024, 1025, 3000}) {
        TetMeshGen gen;
        std::vector<TetMeshGen::Tet*> taken;
        for (int i = 0; i < count; ++i) {
            TetMeshGen::Tet* t = gen.getTet();
            ASSERT_NE(t, nullptr) << count;
            t->groupStamp = i + 1;
            taken.push_back(t);
        }
        EXPECT_EQ(std::set<TetMeshGen::Tet*>(taken.begin(), taken.end()).size(), taken.size()) << count;
        for (int i = 0; i < count; ++i) EXPECT_EQ(taken[i]->groupStamp, i + 1) << count << " record " << i;
        gen.releasePools();
        TetMeshGen::Tet* fresh = gen.getTet();
        ASSERT_NE(fresh, nullptr) << count;
        EXPECT_EQ(fresh->groupStamp, 0) << count;
    }
}

// Released records are handed out again, zeroed, before the pool takes new room: taking as many
// as were released gives back exactly those records.
TEST(TetMeshGen, ReleasedRecordsAreReusedZeroed) {
    for (const int released : {1, 2, 5}) {
        TetMeshGen gen;
        std::set<TetMeshGen::Node*> put;
        for (int i = 0; i < released; ++i) {
            TetMeshGen::Node* n = gen.getNode();
            ASSERT_NE(n, nullptr);
            n->index = 7;
            n->modelPos[1] = 2.5;
            n->mark = 3;
            put.insert(n);
        }
        for (TetMeshGen::Node* n : put) gen.nodePool.put(n);
        std::set<TetMeshGen::Node*> back;
        for (int i = 0; i < released; ++i) {
            TetMeshGen::Node* n = gen.getNode();
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->index, 0) << released;
            EXPECT_EQ(n->modelPos[1], 0.0) << released;
            EXPECT_EQ(n->mark, 0) << released;
            EXPECT_EQ(n->next, nullptr) << released;
            back.insert(n);
        }
        EXPECT_EQ(back, put) << released;
    }
}

TEST(TetMeshGen, EveryPoolHandsOutZeroedRecords) {
    TetMeshGen gen;
    EXPECT_NE(gen.getFace(), nullptr);
    EXPECT_NE(gen.getEdge(), nullptr);
    EXPECT_NE(gen.getEdgeRef(), nullptr);
    EXPECT_NE(gen.getSubcageFace(), nullptr);
    EXPECT_NE(gen.getBoundary(), nullptr);
    EXPECT_NE(gen.getPiece(), nullptr);
    EXPECT_NE(gen.edgePool.first, nullptr);
    gen.release();
    EXPECT_EQ(gen.edgePool.first, nullptr);
    EXPECT_EQ(gen.piecePool.first, nullptr);
}

TEST(TetMeshGen, SetProgressStoresCallbackAndRange) {
    TetMeshGen gen;
    EXPECT_EQ(gen.setProgress([](int, int) { return 1; }, 5, 10), 0);
    EXPECT_EQ(gen.progress(0, 0), 1);
    EXPECT_EQ(gen.progressStart, 5);
    EXPECT_EQ(gen.progressEnd, 10);
    EXPECT_EQ(gen.setProgress(nullptr, 0, 0), 0);
    EXPECT_EQ(gen.progress(0, 0), 0);
}

TEST(TetMeshGen, LogFileReceivesMessagesWithLineEnds) {
    const std::string path = ::testing::TempDir() + "tetmeshgen_log.txt";
    {
        TetMeshGen gen;
        EXPECT_EQ(gen.setLogFile(nullptr), 1);
        gen.message.set("nowhere");
        gen.log(); // no log open: formatted into the buffer only
        EXPECT_EQ(gen.setLogFile(path.c_str()), 0);
        EXPECT_EQ(gen.setLogFile("/nonexistent-folder/x/log.txt"), 1); // the open log stays
        gen.message.set("ERROR: first");
        gen.log();
        gen.message.set("WARNING: second");
        gen.log();
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "ERROR: first\nWARNING: second\n");
    std::remove(path.c_str());
}

} // namespace
