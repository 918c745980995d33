#include "tetMeshTextFile.h"

void writeTetMeshText(std::FILE* f, int nodeCount, const double* positions, int tetCount, const int* tets,
                      const int* driven) {
    // The third count is a field of the format that this exporter always leaves 0.
    std::fprintf(f, "%d\n%d\n0\n\n", nodeCount, tetCount);
    for (int i = 0; i < nodeCount; ++i)
        std::fprintf(f, "%g %g %g\n", positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
    std::fprintf(f, "\n");
    for (int i = 0; i < tetCount; ++i)
        std::fprintf(f, "%d %d %d %d\n", tets[4 * i], tets[4 * i + 1], tets[4 * i + 2], tets[4 * i + 3]);
    for (int i = 0; i < nodeCount; ++i) std::fprintf(f, "# %d\n", driven[i]);
}
