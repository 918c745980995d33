// Test fixture: a fresh scene with the probe plug-in loaded once per process.
#pragma once

#include <mayaapi/Host.h>

#include <gtest/gtest.h>

// Gives each test its own host with echo off and an empty message log. The loaded flag is set only
// after loadPlugin succeeds, so after a failed load the next test tries again.
class ProbeHost : public ::testing::Test {
protected:
    void SetUp() override {
        h.setEcho(false);
        static bool loaded = false;
        if (!loaded) {
            ASSERT_TRUE(h.run(std::string("loadPlugin \"") + PROBE_PLUGIN + "\"").status);
            loaded = true;
        }
        h.clearMessages();
    }
    std::string get(const std::string& plug) {
        mayaapi::Result r = h.run("getAttr " + plug);
        EXPECT_TRUE(r.status) << plug;
        return r.text();
    }
    void ok(const std::string& script) { ASSERT_TRUE(h.run(script).status) << script; }

    mayaapi::Host h;
};
