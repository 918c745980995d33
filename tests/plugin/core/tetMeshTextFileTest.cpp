/*
 * Checks the exact text of writeTetMeshText for a single tetrahedron built by TetPolyConverter and
 * for a lone node without any.
 */
#include "tetMeshTextFile.h"

#include "TetPolyConverter.h"
#include "writtenText.h"

#include <gtest/gtest.h>

namespace {

TEST(TetMeshTextFile, OneTetrahedronFromItsFourTriangles) {
    // The four faces of one tetrahedron over nodes 0 to 3; the expected text lists it as "0 1 2
    // 3".
    const int triangles[] = {0, 1, 2, 0, 2, 3, 0, 3, 1, 3, 2, 1};
    TetPolyConverter converter;
    ASSERT_EQ(converter.reverseAsPolyMesh(4, triangles), 0);
    const double positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0.1, 0.25, 1e-07};
    const int driven[] = {0, 0, 1, 0};
    EXPECT_EQ(writtenText(
                  [&](std::FILE* f) { writeTetMeshText(f, 4, positions, converter.tetCount, converter.tets, driven); }),
              "4\n1\n0\n\n0 0 0\n1 0 0\n0 1 0\n0.1 0.25 1e-07\n\n0 1 2 3\n# 0\n# 0\n# 1\n# 0\n");
}

TEST(TetMeshTextFile, NodesWithoutTetrahedra) {
    const double positions[] = {1, 2, 3};
    const int driven[] = {0};
    // With a count of 0 the tetrahedron pointer is null, and the blank line after the positions is
    // still written.
    EXPECT_EQ(writtenText([&](std::FILE* f) { writeTetMeshText(f, 1, positions, 0, nullptr, driven); }),
              "1\n0\n0\n\n1 2 3\n\n# 0\n");
}

} // namespace
