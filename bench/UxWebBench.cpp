// The web client's own costs: escape beside curl_easy_escape, buildQuery, parseAnswer of a list
// and of a search page, and callGet over loopback http and https beside a bare perform of the
// same URL, so that the client's overhead over the transport can be read.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

#include "CloudSimServer.h"
#include "UxWeb.h"

namespace {

// Measures the web client in layers: text work first, then whole requests against a local server.
// The text benchmarks share one list of sample strings, and the parser is fed answers assembled
// here from numbered records. For the request benchmarks a server is fetched first and a client is
// then rebuilt against its port. The client is reached through static calls and shared by the
// process, so each of those benchmarks replaces whatever client the previous one left.
const std::vector<std::string>& texts() {
    static const std::vector<std::string> values = {
        "appname",        "Qor Dozore",          "appver",   "1.2.0 (build 77)",
        "search",         "Crème brûlée & fuzz", "midi_id",  "2359298",
        "user",           "anna.müller@example", "pass",     "p@ss w0rd/€",
        "compatible",     "yes",                 "records",  "30",
        "songs",          "Ελληνικά 🎸 riff",    "page",     "2",
    };
    return values;
}

void BM_Escape(benchmark::State& state) {
    // Converted before the loop so that building the ZqString inputs is not timed.
    std::vector<ZqString> inputs;
    for (const auto& text : texts()) {
        inputs.emplace_back(text.c_str());
    }
    for (auto _ : state) {
        for (const auto& input : inputs) {
            benchmark::DoNotOptimize(UxWeb::escape(input, true));
        }
    }
    // Counts strings, not passes: the 20 samples make 20 items per pass, the same as in the
    // libcurl benchmark.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(inputs.size()));
}
BENCHMARK(BM_Escape);

void BM_CurlEasyEscape(benchmark::State& state) {
    CURL* handle = curl_easy_init();
    for (auto _ : state) {
        for (const auto& text : texts()) {
            char* escaped = curl_easy_escape(handle, text.c_str(), static_cast<int>(text.size()));
            benchmark::DoNotOptimize(escaped);
            // libcurl allocates each result, so freeing it belongs to the cost of a call and is
            // timed with it.
            curl_free(escaped);
        }
    }
    curl_easy_cleanup(handle);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts().size()));
}
BENCHMARK(BM_CurlEasyEscape);

void BM_BuildQuery(benchmark::State& state) {
    ZqVariant parameters(kVarDictionary);
    // The samples alternate between name and value, hence the step of two: 20 strings give 10
    // parameters. An odd last string would be skipped, not read past the end.
    for (size_t i = 0; i + 1 < texts().size(); i += 2) {
        parameters[texts()[i].c_str()] = texts()[i + 1].c_str();
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(UxWeb::buildQuery(parameters));
    }
}
BENCHMARK(BM_BuildQuery);

// Ids begin above the 32-bit range, and the day stays a single digit from 1 to 9, so the date
// remains valid: i = 8 gives 2026-11-09 and i = 9 returns to 2026-11-01.
std::string toneRecord(int i) {
    return R"({"id":")" + std::to_string(5000000000LL + i) + R"(","name":"Tone number )" +
           std::to_string(i) + R"(","revisions_id":)" + std::to_string(i * 3) +
           R"(,"posted":"2026-11-0)" + std::to_string(i % 9 + 1) +
           R"( 12:00:00","author":"player)" + std::to_string(i) +
           R"(","rating":4,"users_rating":3,"midi_id":2359298})";
}

std::string listAnswer(int records) {
    std::string tones;
    for (int i = 0; i < records; ++i) {
        // The comma goes before each record but the first, as JSON allows no trailing one.
        tones += (i == 0 ? "" : ",") + toneRecord(i);
    }
    return R"({"result":{"status":"OK","data":{"tones":[)" + tones + "]}}}";
}

void BM_ParseAnswer(benchmark::State& state) {
    const std::string text = listAnswer(static_cast<int>(state.range(0)));
    ZqBuffer data;
    data.append(text.data(), text.size());
    UxWeb::Ref web = UxWeb::getInstance();
    for (auto _ : state) {
        // A fresh result each pass, so parsing does not meet data left from the last one;
        // destroying it is timed too.
        ZqVariant out;
        if (!web->parseAnswer("gallerix/tones", data, out)) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
// A 200-record list of the user's tones and a 30-record search page.
BENCHMARK(BM_ParseAnswer)->Arg(200)->Arg(30);

// Keeps one server per scheme in a static array, so creating it and setting its route happen once,
// on first use. Later calls only clear its requests and hand back the same server.
cloudsim::CloudSimServer& serverFor(bool https) {
    static std::unique_ptr<cloudsim::CloudSimServer> servers[2];
    auto& server = servers[https ? 1 : 0];
    if (!server) {
        server = std::make_unique<cloudsim::CloudSimServer>(
            https ? cloudsim::CloudSimServer::Scheme::kHttps
                  : cloudsim::CloudSimServer::Scheme::kHttp);
        server->setRoute("/api/rest/v1/ping",
                         cloudsim::Route{200, {}, R"({"result":{"status":"OK","data":{"ping":"pong"}}})",
                                         cloudsim::Fault::kNone, {}, ""});
    }
    server->clearRequests();
    return *server;
}

// Drops the outstanding inits, then releases once more, before the test endpoint is set and init
// runs. The server must already exist, since its port goes into the endpoint.
UxWeb::Ref clientFor(cloudsim::CloudSimServer& server, bool https) {
    while (UxWeb::initCount() > 0) {
        UxWeb::release();
    }
    UxWeb::release();
    UxWebTestEndpoint endpoint;
    endpoint.secure = https;
    endpoint.port = server.port();
    endpoint.certificateAuthority = cloudsim::TlsMaterial::instance().caCertificate;
    UxWeb::setTestEndpoint(&endpoint);
    UxWeb::init("Bench", "1.0", "0123456789abcdef0123456789abcdef", "127.0.0.1");
    return UxWeb::getInstance();
}

void BM_CallGet(benchmark::State& state) {
    const bool https = state.range(0) != 0;
    cloudsim::CloudSimServer& server = serverFor(https);
    UxWeb::Ref web = clientFor(server, https);
    const ZqVariant parameters(kVarDictionary);
    for (auto _ : state) {
        ZqVariant data;
        if (!web->callGet("ping", parameters, data)) {
            state.SkipWithError("callGet failed");
            break;
        }
        // Cleared on each pass so requests do not pile up with the iteration count; the bare loop
        // does the same, which keeps the two times comparable.
        server.clearRequests();
    }
}
BENCHMARK(BM_CallGet)->Arg(0)->Arg(1)->UseRealTime();

// The floor: the same URL, query included, through the transport alone.
void BM_BarePerform(benchmark::State& state) {
    const bool https = state.range(0) != 0;
    cloudsim::CloudSimServer& server = serverFor(https);
    UxWeb::Ref web = clientFor(server, https);
    ZqVariant parameters(kVarDictionary);
    web->addCommonParams("ping", parameters);
    // The URL is finished before the loop, so only the request object, the transfer and the
    // clearing are timed.
    ZqString url = web->getBaseURL(true, true);
    url.append("ping?");
    url.append(UxWeb::buildQuery(parameters));
    for (auto _ : state) {
        ZqHttpRequest request(url, false);
        ZqBuffer out;
        if (!request.perform(kZqHttpGet, nullptr, 0, out)) {
            state.SkipWithError("perform failed");
            break;
        }
        server.clearRequests();
    }
}
BENCHMARK(BM_BarePerform)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
