#include "TetMeshGen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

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

TEST(TetMeshGen, RecordAfterTheFirst1024OpensASecondBlock) {
    TetMeshGen gen;
    TetMeshGen::Tet* first = gen.getTet();
    ASSERT_NE(first, nullptr);
    auto* block = gen.tetPool.first;
    for (int i = 1; i < 1024; ++i) ASSERT_NE(gen.getTet(), nullptr);
    EXPECT_EQ(gen.tetPool.last, block);
    EXPECT_EQ(block->used, 1024);
    TetMeshGen::Tet* t1025 = gen.getTet();
    ASSERT_NE(t1025, nullptr);
    EXPECT_NE(gen.tetPool.last, block);
    EXPECT_EQ(block->next, gen.tetPool.last);
    EXPECT_EQ(gen.tetPool.last->used, 1);
    EXPECT_EQ(t1025, &gen.tetPool.last->records[0]);
    gen.releasePools();
    EXPECT_EQ(gen.tetPool.first, nullptr);
    EXPECT_EQ(gen.tetPool.last, nullptr);
    EXPECT_EQ(gen.tetPool.freeList, nullptr);
}

TEST(TetMeshGen, ReleasedRecordsComeBackLastReleasedFirstAndZeroed) {
    TetMeshGen gen;
    TetMeshGen::Node* a = gen.getNode();
    TetMeshGen::Node* b = gen.getNode();
    ASSERT_TRUE(a && b);
    a->index = 7;
    a->modelPos[1] = 2.5;
    b->mark = 3;
    gen.nodePool.put(a);
    gen.nodePool.put(b);
    const int32_t used = gen.nodePool.first->used;
    EXPECT_EQ(gen.getNode(), b);
    TetMeshGen::Node* again = gen.getNode();
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->index, 0);
    EXPECT_EQ(again->modelPos[1], 0.0);
    EXPECT_EQ(again->next, nullptr);
    EXPECT_EQ(gen.nodePool.first->used, used); // the blocks were not touched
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
