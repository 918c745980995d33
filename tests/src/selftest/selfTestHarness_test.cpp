// The outside harness: loads libzelselftest.so with dlopen only, finds the sixteen exported
// functions by name and runs every operation of the self-test objects through their operation
// tables, counting the "ASSERT " lines the engine's default handler prints. Each TEST runs in a
// process and a working folder of its own, with the data files made at test time.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "selfTestData.h"
#include "workFolder.h"

namespace {

// Each name goes between "_Test" and "Create" or "Destroy", so these eight give the sixteen
// symbols.
const char* const kPairs[] = {"ZEL", "Clustering", "Scene", "TriTri", "SubStepper", "Sap", "Object", "Tet"};

using CreateFn = void* (*)();
using DestroyFn = void (*)(void*);
using OperationFn = void* (*)(void*);

// The handle is static, so the first path given in a process is the one loaded and later calls
// return it whatever their path. A test must therefore keep to one library. RTLD_NOW makes an
// unresolved function fail here rather than at its first call, and RTLD_LOCAL keeps the library's
// names out of the global lookup.
void* library(const char* path) {
    static void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    return handle;
}
void* selfTests() { return library(ZEL_SELFTEST_LIBRARY); }

CreateFn createOf(void* lib, const std::string& name) {
    return reinterpret_cast<CreateFn>(::dlsym(lib, ("_Test" + name + "Create").c_str()));
}
DestroyFn destroyOf(void* lib, const std::string& name) {
    return reinterpret_cast<DestroyFn>(::dlsym(lib, ("_Test" + name + "Destroy").c_str()));
}

// A test object made through the library, released at scope end.
struct Made {
    std::string name;
    void* object = nullptr;
    explicit Made(const std::string& n) : name(n) {
        if (CreateFn create = createOf(selfTests(), n)) object = create();
    }
    ~Made() {
        // Called even when nothing was created, which relies on destroy accepting null, as
        // EveryDestroyIgnoresNull checks.
        if (DestroyFn destroy = destroyOf(selfTests(), name)) destroy(object);
    }
    // Calls the operation in `slot` of the object's table; its standard output.
    std::string run(int slot, void** result = nullptr) {
        // The first word of the object points to its table of functions. An operation gets the
        // object as its only argument, the way a member function gets this. The object must not be
        // null, and the value returned means something only for operations that return a pointer.
        OperationFn op = (*reinterpret_cast<OperationFn**>(object))[slot];
        testing::internal::CaptureStdout();
        void* r = op(object);
        if (result) *result = r;
        return testing::internal::GetCapturedStdout();
    }
};

size_t assertLines(const std::string& out) {
    size_t n = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) n += line.rfind("ASSERT ", 0) == 0;
    return n;
}

// One object goes through the slots in order from 0, so a later slot meets the state the earlier
// ones left. A null object ends this helper alone, not the calling test.
void expectSlotsClean(const char* name, int slots) {
    Made made(name);
    ASSERT_NE(made.object, nullptr) << name;
    for (int slot = 0; slot < slots; ++slot) {
        const std::string out = made.run(slot);
        EXPECT_EQ(assertLines(out), 0u) << name << " slot " << slot << ":\n" << out;
    }
}

} // namespace

TEST(SelfTestHarness, FindsTheSixteenFunctionsByName) {
    void* lib = selfTests();
    ASSERT_NE(lib, nullptr) << ::dlerror();
    for (const char* name : kPairs) {
        EXPECT_NE(createOf(lib, name), nullptr) << name;
        EXPECT_NE(destroyOf(lib, name), nullptr) << name;
    }
    // Only the self-test functions are exported: engine internals stay hidden.
    EXPECT_EQ(::dlsym(lib, "GetZEL"), nullptr);
    // A C++ function would be exported under its mangled name, so looking up the plain name alone
    // would not show that it is hidden.
    EXPECT_EQ(::dlsym(lib, "_Z9GetZELiiPKc"), nullptr);
    EXPECT_EQ(::dlsym(lib, "_Z12reportAssertPKciS0_Pc"), nullptr);
}

#ifdef ZEL_PLUGIN_LIBRARY
TEST(SelfTestHarness, ThePlugInExportsTheSameSixteen) {
    // This has to be the first call of library() in the process; a call of selfTests() before it
    // would fix the other library.
    void* lib = library(ZEL_PLUGIN_LIBRARY);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    for (const char* name : kPairs) {
        EXPECT_NE(createOf(lib, name), nullptr) << name;
        EXPECT_NE(destroyOf(lib, name), nullptr) << name;
    }
}
#endif

TEST(SelfTestHarness, EveryDestroyIgnoresNull) {
    for (const char* name : kPairs)
        if (DestroyFn destroy = destroyOf(selfTests(), name)) destroy(nullptr);
}

TEST(SelfTestHarness, TriTriReportsOnlyFlippedRecords) {
    WorkFolder folder;
    std::vector<TriPair> pairs = makeTriTriPairs(11, 1500);
    ASSERT_TRUE(writeTriTriFile("tritri.dat", pairs));
    {
        Made made("TriTri");
        ASSERT_NE(made.object, nullptr);
        const std::string out = made.run(0);
        EXPECT_EQ(assertLines(out), 0u) << out.substr(0, 2000);
    }
    // Index 700 is past the 168 constructed pairs, so a random pair is flipped; counted from 1 it
    // is record 701.
    pairs[700].expected = 1 - pairs[700].expected;
    ASSERT_TRUE(writeTriTriFile("tritri.dat", pairs));
    Made made("TriTri");
    const std::string out = made.run(0);
    EXPECT_EQ(assertLines(out), 1u) << out;
    EXPECT_NE(out.find("record 701:"), std::string::npos) << out;
}

TEST(SelfTestHarness, SapSlotsReportNothing) { expectSlotsClean("Sap", 6); }

TEST(SelfTestHarness, ObjectSlotsReportNothing) {
    // Slots 0 to 9; slot 10, the sliding run, has its own test on a fresh object.
    expectSlotsClean("Object", 10);
    // Object-building operations run twice: both objects are released by destroy (LSan).
    Made made("Object");
    for (int slot : {0, 0, 8, 8}) EXPECT_EQ(assertLines(made.run(slot)), 0u) << slot;
}

// Friction stops both sliding tetrahedra within the bound: the slot reports nothing.
TEST(SelfTestHarness, ObjectSlidingStopsWithinTheBound) {
    Made made("Object");
    ASSERT_NE(made.object, nullptr);
    const std::string out = made.run(10);
    EXPECT_EQ(assertLines(out), 0u) << out;
}

TEST(SelfTestHarness, TetPrintsRestWeightsOfTheFixedPoint) {
    Made made("Tet");
    ASSERT_NE(made.object, nullptr);
    const std::string out = made.run(0);
    // Independent weights: solve p - P0 = sum w_i (P_i - P0) by Cramer's rule on the corners as
    // single-precision constants.
    const double P[4][3] = {{0, 0, double(0.816497f)},
                            {-0.5, double(-0.288675f), 0},
                            {0.5, double(-0.288675f), 0},
                            {0, double(0.57735f), 0}};
    // The point lies far outside the tetrahedron, so the weights are not confined to 0 to 1. Only
    // corner 0 has a z other than 0, so its weight is 7.8538 / 0.816497, about 9.62, and the other
    // three add up to about -8.62.
    const double p[3] = {-0.0082, 4.5234, 7.8538};
    double e[3][3], r[3];
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i) e[i][k] = P[i + 1][k] - P[0][k];
        r[k] = p[k] - P[0][k];
    }
    auto det = [](const double a[3], const double b[3], const double c[3]) {
        return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
               a[2] * (b[0] * c[1] - b[1] * c[0]);
    };
    const double d = det(e[0], e[1], e[2]);
    double expected[4];
    // Each weight is the determinant with its own edge replaced by r, over the determinant of the
    // three edges. Corner 0 is the origin of the edges and gets what is left to make the sum 1.
    expected[1] = det(r, e[1], e[2]) / d;
    expected[2] = det(e[0], r, e[2]) / d;
    expected[3] = det(e[0], e[1], r) / d;
    expected[0] = 1.0 - expected[1] - expected[2] - expected[3];

    std::istringstream lines(out);
    std::string line;
    double sum = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(std::getline(lines, line)) << out;
        int index = -1;
        double w = NAN;
        ASSERT_EQ(std::sscanf(line.c_str(), "bary %d=%lf", &index, &w), 2) << line;
        EXPECT_EQ(index, i);
        EXPECT_NEAR(w, expected[i], 1e-4) << line;
        sum += w;
    }
    EXPECT_NEAR(sum, 1.0, 1e-5);
    // A fifth line of any kind fails, an ASSERT line included.
    EXPECT_FALSE(std::getline(lines, line)) << out;
    EXPECT_EQ(assertLines(made.run(1)), 0u);
}

TEST(SelfTestHarness, TetTimesTheMatricesOfTheFile) {
    WorkFolder folder;
    Made made("Tet");
    ASSERT_NE(made.object, nullptr);
    ASSERT_EQ(writeMatsFile(kMatsFileName, 250, 3).size(), 250u * 9);
    std::string out = made.run(2);
    EXPECT_EQ(out.rfind("num Mats=250\n", 0), 0u) << out;
    double ms = -1;
    EXPECT_EQ(std::sscanf(out.c_str() + out.find("time = "), "time = %lf ms\n", &ms), 1) << out;
    EXPECT_GE(ms, 0.0);
    EXPECT_EQ(assertLines(out), 0u) << out;

    // 97 bytes: one record and a byte that is ignored.
    writeMatsFile(kMatsFileName, 1, 4);
    FILE* f = std::fopen(kMatsFileName, "ab");
    ASSERT_NE(f, nullptr);
    std::fputc(0x55, f);
    std::fclose(f);
    // The same object runs again, so the slot has to read the file anew each time.
    out = made.run(2);
    EXPECT_EQ(out.rfind("num Mats=1\n", 0), 0u) << out;

    // Without the file the slot raises one assertion and still prints a count of 0, whereas the
    // triangle reader stays silent when its file is missing.
    std::remove(kMatsFileName);
    out = made.run(2);
    EXPECT_EQ(assertLines(out), 1u) << out;
    EXPECT_NE(out.find("ASSERT CTet.cpp:"), std::string::npos) << out;
    EXPECT_NE(out.find(" ( fp ) \n"), std::string::npos) << out;
    EXPECT_NE(out.find("num Mats=0\n"), std::string::npos) << out;
}

TEST(SelfTestHarness, SceneGlueHoldsAndMaterialIsMade) {
    Made made("Scene");
    ASSERT_NE(made.object, nullptr);
    const std::string glue = made.run(0);
    EXPECT_EQ(assertLines(glue), 0u) << glue;
    void* material = nullptr;
    made.run(1, &material);
    EXPECT_NE(material, nullptr);
}

TEST(SelfTestHarness, SceneFreezeOnAFreshObject) {
    Made fresh("Scene");
    ASSERT_NE(fresh.object, nullptr);
    // Slot 2 runs here on an object on which slots 0 and 1 have not run.
    const std::string freeze = fresh.run(2);
    EXPECT_EQ(assertLines(freeze), 0u) << freeze;
}
