#pragma once

// A web client configured against the simulated service on loopback, with helpers to read the
// raw requests that the service recorded.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CloudSimServer.h"
#include "UxWeb.h"

namespace uxwebtest {

inline constexpr const char* kAppName = "QorTest";
inline constexpr const char* kAppVersion = "1.2.0";
inline constexpr const char* kApiKey = "0123456789abcdef0123456789abcdef";

inline std::string textOf(const ZqBuffer& buffer) {
    return buffer.length() == 0 ? std::string()
                                : std::string(reinterpret_cast<const char*>(buffer.data()),
                                              static_cast<size_t>(buffer.length()));
}

inline ZqBuffer bufferOf(const std::string& text) {
    ZqBuffer buffer;
    buffer.append(text.data(), text.size());
    return buffer;
}

inline std::string ok(const std::string& dataJSON) {
    return R"({"result":{"status":"OK","data":)" + dataJSON + "}}";
}

inline std::string failure(const std::string& codeJSON, const std::string& text) {
    return R"({"result":{"status":"ERROR","code":)" + codeJSON + R"(,"string":")" + text +
           "\"}}";
}

inline cloudsim::Route answer(const std::string& body) {
    return cloudsim::Route{200, {}, body, cloudsim::Fault::kNone, {}, ""};
}

inline cloudsim::Route fault(cloudsim::Fault kind) {
    return cloudsim::Route{200, {}, "", kind, {}, ""};
}

// The path of a request target, without its query.
inline std::string pathOf(const std::string& target) {
    return target.substr(0, target.find('?'));
}

// The raw query of a request target, as sent.
inline std::string queryOf(const std::string& target) {
    const size_t mark = target.find('?');
    return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

// The pairs of a raw query or form body, values left escaped.
inline std::map<std::string, std::string> pairsOf(const std::string& query) {
    std::map<std::string, std::string> pairs;
    size_t start = 0;
    while (start < query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        const std::string pair = query.substr(start, end - start);
        const size_t equals = pair.find('=');
        pairs[pair.substr(0, equals)] =
            equals == std::string::npos ? std::string() : pair.substr(equals + 1);
        start = end + 1;
    }
    return pairs;
}

inline std::string headerOf(const cloudsim::RecordedRequest& request, const std::string& name) {
    for (const auto& field : request.headers) {
        if (field.first.size() == name.size() &&
            std::equal(field.first.begin(), field.first.end(), name.begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
            return field.second;
        }
    }
    return "<missing>";
}

// Collects every log line of the web client.
struct LogCapture {
    std::mutex lock;
    std::vector<std::string> lines;

    LogCapture() {
        UxWeb::setLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(lock);
            lines.push_back(line);
        });
    }
    ~LogCapture() { UxWeb::setLogSink(nullptr); }
    std::string all() {
        std::lock_guard<std::mutex> guard(lock);
        std::string text;
        for (const auto& line : lines) {
            text += line;
        }
        return text;
    }
};

// Drops every initialisation and the instance, and the test endpoint.
inline void resetClient() {
    while (UxWeb::initCount() > 0) {
        UxWeb::release();
    }
    UxWeb::release();
    UxWeb::setTestEndpoint(nullptr);
}

// A client initialised against a fresh simulated service on 127.0.0.1.
class WebFixture : public ::testing::Test {
protected:
    explicit WebFixture(cloudsim::CloudSimServer::Scheme scheme =
                            cloudsim::CloudSimServer::Scheme::kHttp)
        : server(scheme) {}

    void SetUp() override {
        resetClient();
        UxWebTestEndpoint endpoint;
        endpoint.secure = false;
        endpoint.port = server.port();
        UxWeb::setTestEndpoint(&endpoint);
        ASSERT_EQ(UxWeb::init(kAppName, kAppVersion, kApiKey, "127.0.0.1"), 1);
        web = UxWeb::getInstance();
    }
    void TearDown() override {
        web.reset();
        resetClient();
    }

    // The requests the service recorded since the last call, which clears them.
    std::vector<cloudsim::RecordedRequest> take() {
        auto recorded = server.requests();
        server.clearRequests();
        return recorded;
    }

    cloudsim::CloudSimServer server;
    UxWeb::Ref web;
};

}  // namespace uxwebtest
