// Test fixture: a fresh scene, no plug-in loaded; helpers to load the plug-in library.
#pragma once

#include <mayaapi/Host.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef PLUGIN_TEST_DIR
// A folder of the running test's own under the build's test folder, ending in '/' and created
// if missing, so the tests of one program can run side by side without sharing files.
inline std::string testFolder(const std::string& prefix) {
    const std::filesystem::path dir = std::filesystem::path(PLUGIN_TEST_DIR) /
                                      (prefix + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    return dir.string() + "/";
}

// Points TMPDIR at a folder of the test's own while it lives. Caches inside the temporary folder
// are deleted with their objects, so a test that keeps cache files must not have them there,
// wherever the build (and so the test folder) lies.
class PrivateTempFolder {
public:
    PrivateTempFolder() : path_(testFolder("temp")) {
        if (const char* t = std::getenv("TMPDIR")) had_ = true, saved_ = t;
        setenv("TMPDIR", path_.c_str(), 1);
    }
    ~PrivateTempFolder() {
        if (had_)
            setenv("TMPDIR", saved_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string saved_;
    bool had_ = false;
};
#endif

class PluginHost : public ::testing::Test {
protected:
    void SetUp() override {
        h.setEcho(false);
        h.unloadAllPlugins();
        h.clearMessages();
    }
    void TearDown() override { h.unloadAllPlugins(); }

    mayaapi::Result load() { return h.run(std::string("loadPlugin \"") + ZEL_PLUGIN + "\""); }
    // Loads the plug-in from nothing, with the host call `point` failing for `arg`.
    mayaapi::Result loadFailingAt(const char* point, const std::string& arg) {
        h.unloadAllPlugins();
        h.clearMessages();
        h.clearFaults();
        h.failAt(point, arg);
        return load();
    }
    // The perror texts of a node type whose initialize failed: the failure's own text, then the
    // registration's "ZEL: register <type> node".
    void expectInitializeFailureTexts(const std::string& text, const std::string& type) {
        const auto perrors = h.messageTexts("perror");
        ASSERT_EQ(perrors.size(), 2u);
        EXPECT_EQ(perrors[0].rfind(text + ": ", 0), 0u) << perrors[0];
        EXPECT_EQ(perrors[1].rfind("ZEL: register " + type + " node: ", 0), 0u) << perrors[1];
    }
    std::string get(const std::string& plug) { return h.run("getAttr " + plug).text(); }
    bool anyStartsWith(const std::vector<std::string>& texts, const std::string& prefix) {
        for (auto& t : texts)
            if (t.rfind(prefix, 0) == 0) return true;
        return false;
    }
    bool anyContains(const std::vector<std::string>& texts, const std::string& part) {
        for (auto& t : texts)
            if (t.find(part) != std::string::npos) return true;
        return false;
    }

    mayaapi::Host h;
};
