#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "CloudAssetManager.h"
#include "RecordingIntegrator.h"
#include "TempFolder.h"
#include "UxWebTestSupport.h"

namespace managertest {

inline constexpr const char* kKey = "c0ffee0123456789abcdef0123456789";
inline constexpr const char* kExtension = ".qorzqp";

// Permission bits of a path, or all ones when nothing is there.
inline uint32_t modeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0xFFFFFFFFu;
}

// A preset file in the JSON envelope with a name and, unless empty, a "tnid" member given as
// JSON text.
inline std::string presetJSON(const std::string& name, const std::string& tnidJSON = "") {
    std::string meta = "\"name\": \"" + name + "\"";
    if (!tnidJSON.empty()) {
        meta += ", \"tnid\": " + tnidJSON;
    }
    return "{\"data\": {\"meta\": {" + meta + "}, \"blocks\": [1, 2, 3]}}";
}

// Managers built over a fresh temporary folder, reporting to a recording integrator; the web
// client is dropped before and after each test.
class ManagerFixture : public ::testing::Test {
protected:
    void SetUp() override { uxwebtest::resetClient(); }
    void TearDown() override { uxwebtest::resetClient(); }

    std::unique_ptr<CloudAssetManager> make(const std::string& root, int32_t index,
                                            bool firmware, bool presets) {
        return std::make_unique<CloudAssetManager>(&integrator, &integrator, root, "QorTest",
                                                   "1.2.0", kKey, index, firmware, presets,
                                                   kExtension, 0x240002u);
    }

    zqtest::TempFolder folder;
    zqtest::RecordingIntegrator integrator;
};

}  // namespace managertest
