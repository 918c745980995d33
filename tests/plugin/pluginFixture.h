// Test fixture: a fresh scene, no plug-in loaded; helpers to load the plug-in library.
#pragma once

#include <mayaapi/Host.h>

#include <gtest/gtest.h>

#include <string>

class PluginHost : public ::testing::Test {
protected:
    void SetUp() override {
        h.setEcho(false);
        h.unloadAllPlugins();
        h.clearMessages();
    }
    void TearDown() override { h.unloadAllPlugins(); }

    mayaapi::Result load() { return h.run(std::string("loadPlugin \"") + ZEL_PLUGIN + "\""); }
    std::string get(const std::string& plug) { return h.run("getAttr " + plug).text(); }
    bool anyStartsWith(const std::vector<std::string>& texts, const std::string& prefix) {
        for (auto& t : texts) if (t.rfind(prefix, 0) == 0) return true;
        return false;
    }

    mayaapi::Host h;
};
