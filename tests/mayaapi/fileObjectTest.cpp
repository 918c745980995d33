// MFileObject: raw, expanded and resolved names against the workspace root and the environment.
#include <mayaapi/Host.h>

#include <maya/MFileObject.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// Pins how a raw file name becomes an expanded path and then a resolved one, and that the
// existence check uses the resolved name. The workspace root is set by script through the Host,
// and an MFileObject made afterwards answers from it, so the workspace command has to run before
// the names are read. Variables come from the process environment, which the first test sets up
// before its table.
TEST(FileObject, ResolvesAgainstTheWorkspaceRootWithVariablesExpanded) {
    mayaapi::Host h;
    h.setEcho(false);
    setenv("ZEL_FILEOBJECT_DIR", "/data/sim", 1);
    // A value inherited from the caller's environment would expand the name that the table expects
    // to stay as written.
    unsetenv("ZEL_FILEOBJECT_UNSET");
    struct Case {
        const char* workspace;
        const char* raw;
        const char* expandedPath;
        const char* resolvedFullName;
        const char* resolvedPath;
        const char* resolvedName;
    };
    // A relative name is joined to the root with one slash, whether or not the root ends in one,
    // and its leading "./" goes unless the root is "." itself. Absolute and drive-letter names
    // ignore the root. Expansion comes first: $ZEL_FILEOBJECT_DIR/run.zel_cache becomes
    // /data/sim/run.zel_cache, which is absolute, so /proj is not put before it. An unset
    // variable, an unclosed brace and a lone $ stay as text.
    const Case cases[] = {
        {".", "./scenes/a.zel_cache", "./scenes/", "./scenes/a.zel_cache", "./scenes/", "a.zel_cache"},
        {"/proj", "./scenes/a.zel_cache", "./scenes/", "/proj/scenes/a.zel_cache", "/proj/scenes/", "a.zel_cache"},
        {"/proj/", "scenes/a.zel_cache", "scenes/", "/proj/scenes/a.zel_cache", "/proj/scenes/", "a.zel_cache"},
        {"/proj", "a.zel_cache", "", "/proj/a.zel_cache", "/proj/", "a.zel_cache"},
        {"/proj", "./scenes/", "./scenes/", "/proj/scenes/", "/proj/scenes/", ""},
        {"/proj", "/abs/a.zel_cache", "/abs/", "/abs/a.zel_cache", "/abs/", "a.zel_cache"},
        {"/proj", "D:/sim/run.zel_cache", "D:/sim/", "D:/sim/run.zel_cache", "D:/sim/", "run.zel_cache"},
        {"/proj", "$ZEL_FILEOBJECT_DIR/run.zel_cache", "/data/sim/", "/data/sim/run.zel_cache", "/data/sim/",
         "run.zel_cache"},
        {"/proj", "${ZEL_FILEOBJECT_DIR}/x/run", "/data/sim/x/", "/data/sim/x/run", "/data/sim/x/", "run"},
        {"/proj", "cache/$ZEL_FILEOBJECT_UNSET/run", "cache/$ZEL_FILEOBJECT_UNSET/",
         "/proj/cache/$ZEL_FILEOBJECT_UNSET/run", "/proj/cache/$ZEL_FILEOBJECT_UNSET/", "run"},
        {"/proj", "cache/${ZEL_FILEOBJECT_DIR/run", "cache/${ZEL_FILEOBJECT_DIR/",
         "/proj/cache/${ZEL_FILEOBJECT_DIR/run", "/proj/cache/${ZEL_FILEOBJECT_DIR/", "run"},
        {"/proj", "cost$/run", "cost$/", "/proj/cost$/run", "/proj/cost$/", "run"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(h.run(std::string("workspace \"") + c.workspace + "\"").status);
        MFileObject f;
        f.setRawFullName(MString(c.raw));
        EXPECT_EQ(f.rawFullName(), c.raw);
        EXPECT_EQ(f.expandedPath(), c.expandedPath) << c.raw;
        EXPECT_EQ(f.resolvedFullName(), c.resolvedFullName) << c.workspace << " " << c.raw;
        EXPECT_EQ(f.resolvedPath(), c.resolvedPath) << c.workspace << " " << c.raw;
        EXPECT_EQ(f.resolvedName(), c.resolvedName) << c.workspace << " " << c.raw;
    }
}

TEST(FileObject, ExistsLooksUnderTheWorkspaceRoot) {
    mayaapi::Host h;
    h.setEcho(false);
    const std::string root = std::string(MAYAAPI_TEST_DIR) + "/fileObjectRoot";
    std::filesystem::create_directories(root + "/scenes");
    // The temporary stream closes at the end of the statement, so the file is on disk before
    // exists() looks for it.
    std::ofstream(root + "/scenes/present.txt") << "x";
    ASSERT_TRUE(h.run("workspace \"" + root + "\"").status);
    MFileObject f;
    f.setRawFullName("scenes/present.txt");
    EXPECT_TRUE(f.exists());
    f.setRawFullName("scenes/absent.txt");
    EXPECT_FALSE(f.exists());
    ASSERT_TRUE(h.run("workspace \".\"").status);
}
