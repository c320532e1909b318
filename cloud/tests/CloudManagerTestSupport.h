#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CloudAssetManager.h"
#include "CloudService.h"
#include "CloudServiceHosts.h"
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

// Every entry below a folder, as "path=bytes" for files and "path=<folder>" for folders.
inline std::vector<std::string> treeOf(const std::filesystem::path& root) {
    std::vector<std::string> entries;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        entries.push_back(item.path().string() + "=" +
                          (item.is_regular_file() ? zqtest::TempFolder::read(item.path())
                                                  : "<folder>"));
    }
    return entries;
}

// The whole of a file; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The marks "#<number>#" (one to seven digits) that the model tests write into the bytes of
// each save, so that a check can find those bytes wherever the cache keeps them.
inline std::set<int> marksIn(const std::string& bytes) {
    std::set<int> marks;
    size_t at = 0;
    while ((at = bytes.find('#', at)) != std::string::npos) {
        size_t end = at + 1;
        while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') {
            ++end;
        }
        if (end > at + 1 && end - at < 9 && end < bytes.size() && bytes[end] == '#') {
            marks.insert(std::stoi(bytes.substr(at + 1, end - at - 1)));
            at = end + 1;
        } else {
            at = end;
        }
    }
    return marks;
}

// An account name's bytes in hexadecimal, as the name of its kept folder.
inline std::string hexOf(const std::string& name) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : name) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Every regular file below a folder (none when it is missing).
inline std::vector<std::filesystem::path> filesBelow(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return files;
    }
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file(error)) {
            files.push_back(it->path());
        }
    }
    return files;
}

// A port on loopback that refuses every connection: bound, never listening.
class DeadPort {
public:
    DeadPort() {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (socket_ >= 0 &&
            ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~DeadPort() {
        if (socket_ >= 0) {
            ::close(socket_);
        }
    }
    DeadPort(const DeadPort&) = delete;
    DeadPort& operator=(const DeadPort&) = delete;
    uint16_t port() const { return port_; }

private:
    int socket_ = -1;
    uint16_t port_ = 0;
};

// A gateway's or proxy's own JSON in place of the service's answer: no "result", so no verdict
// on what the service did.
inline cloudsim::Route gatewayAnswer(int status) {
    return cloudsim::Route{status,
                           {{"Content-Type", "application/json"}},
                           status == 504 ? "{\"message\": \"Endpoint request timed out\"}"
                                         : "{\"message\": \"Internal server error\"}",
                           cloudsim::Fault::kNone,
                           {},
                           ""};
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

// A manager with the cloud presets on, talking to the simulated service on loopback, with the
// users "ann" and "bob".
class ServiceFixture : public ManagerFixture {
protected:
    void SetUp() override {
        ManagerFixture::SetUp();
        endpoint.port = server.port();
        UxWeb::setTestEndpoint(&endpoint);
        service.addUser({"ann", "ann@example.invalid", "annsSecret1", false, ""});
        service.addUser({"bob", "bob@example.invalid", "bobsSecret2", false, ""});
        root = folder.file("Cache");
        manager = make(root, 0, false, true);
        // The sync passes run only where a test asks for them (quietSync false), so that they
        // do not change the cache under the tests of other operations.
        if (quietSync) {
            manager->setUserPresetSyncPassForTesting([] {});
        }
    }
    void TearDown() override {
        manager.reset();
        ManagerFixture::TearDown();
    }

    static CloudServiceHosts::Table loopbackHosts() {
        CloudServiceHosts::Table hosts = CloudServiceHosts::defaults();
        hosts[0] = "127.0.0.1";
        return hosts;
    }

    // The notifications since the last call, as "parameter=value".
    std::vector<std::string> events() {
        std::vector<std::string> found;
        for (const auto& push : integrator.pushes()) {
            EXPECT_EQ(push.group, "cloud");
            EXPECT_FALSE(push.onDevice);
            found.push_back(push.param + "=" + push.value);
        }
        integrator.clear();
        return found;
    }
    // The API paths requested since the last call.
    std::vector<std::string> requests() {
        std::vector<std::string> paths;
        for (const auto& request : server.requests()) {
            paths.push_back(uxwebtest::pathOf(request.target).substr(strlen("/api/rest/v1/")));
        }
        server.clearRequests();
        return paths;
    }

    // The service forgets the web client's session token.
    void expireSession() { service.expireToken(UxWeb::getInstance()->token().text()); }

    bool quietSync = true;
    cloudsim::CloudSimServer server;
    cloudsim::CloudService service{server, kKey};
    UxWebTestEndpoint endpoint;
    CloudServiceHosts::ScopedOverride hosts{loopbackHosts()};
    std::string root;
    std::unique_ptr<CloudAssetManager> manager;
};

}  // namespace managertest
