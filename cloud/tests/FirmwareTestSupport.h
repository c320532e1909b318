#pragma once

// A cloud asset manager with the firmware features on, whose web client talks to the simulated
// service on loopback, and helpers to count the service's requests by path.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "CloudAssetManager.h"
#include "CloudService.h"
#include "CloudServiceHosts.h"
#include "RecordingIntegrator.h"
#include "TempFolder.h"
#include "UxWebTestSupport.h"

namespace firmwaretest {

inline constexpr uint32_t kQorMidi = 0x240000;  // 2359296
inline constexpr int32_t kLoopbackIndex = 2;

class FirmwareManagerFixture : public ::testing::Test {
public:
    void SetUp() override {
        uxwebtest::resetClient();
        UxWebTestEndpoint endpoint;
        endpoint.port = server.port();
        UxWeb::setTestEndpoint(&endpoint);
        CloudServiceHosts::Table table = CloudServiceHosts::defaults();
        table[kLoopbackIndex] = "127.0.0.1";
        hosts.emplace(table);
        manager = make(true);
    }
    void TearDown() override {
        manager.reset();
        uxwebtest::resetClient();
    }

    std::unique_ptr<CloudAssetManager> make(bool firmware) {
        return std::make_unique<CloudAssetManager>(
            &integrator, &integrator, cacheRoot(), uxwebtest::kAppName, uxwebtest::kAppVersion,
            uxwebtest::kApiKey, kLoopbackIndex, firmware, false, ".qorzqp", 0x240002u);
    }

    std::string cacheRoot() const { return folder.file("Cache"); }

    // A release of the device with a small image and a steps script.
    cloudsim::CloudService::Release release(uint64_t id, uint32_t midiId,
                                            const std::string& version) const {
        cloudsim::CloudService::Release r;
        r.id = id;
        r.midiId = midiId;
        r.version = version;
        r.description = "Notes of " + version;
        r.releaseDate = "2026-12-01";
        r.releaseDateUnix = 1796083200;
        r.image = "IMAGE-" + version + std::string(64, '\x5a');
        r.stepsJSON = R"({"steps":[{"clientAction":"displayEula"}]})";
        return r;
    }

    // Requests of one path ("release/list", "getrelease"...) since the last clear.
    size_t requestsOf(const std::string& path) const {
        size_t count = 0;
        for (const auto& request : server.requests()) {
            const std::string target = uxwebtest::pathOf(request.target);
            if (target == "/" + path || target == "/api/rest/v1/" + path ||
                target == "/api/rest/v1/" + path + "/") {
                ++count;
            }
        }
        return count;
    }

    zqtest::TempFolder folder;
    zqtest::RecordingIntegrator integrator;
    cloudsim::CloudSimServer server;
    cloudsim::CloudService service{server, uxwebtest::kApiKey};
    std::optional<CloudServiceHosts::ScopedOverride> hosts;
    std::unique_ptr<CloudAssetManager> manager;
};

}  // namespace firmwaretest
