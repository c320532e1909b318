// One request per iteration over a fresh connection: our transport's perform and cpp-httplib's
// client, 1 KiB and 1 MiB answers, plain http and https with the run-time test CA. Both clients
// trust that CA alone: ours gets its PEM text, the peer a file holding the same text (given a
// store only, the peer would also load the system's whole bundle on every connection).
// The simulated service runs in this process and copies each 1 MiB answer twice per request.
// Left to itself, the allocator moves its threshold for mapping blocks of their own after the
// sizes a client frees: after one client's requests the server's copies reuse memory, after
// the other's they are mapped and faulted in afresh every time, a cost of the server that would
// be charged to the client. Both thresholds are fixed here, so every row runs with the same
// allocator whichever client ran before.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "CloudSimServer.h"
#include "ZqBuffer.h"
#include "ZqFile.h"
#include "ZqHttpRequest.h"

namespace {

using cloudsim::CloudSimServer;

// Blocks up to 64 MiB come from the heap, and freed memory is kept for the next request.
[[maybe_unused]] const bool kAllocatorFixed = [] {
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    return true;
}();

CloudSimServer& serverFor(bool https) {
    static std::unique_ptr<CloudSimServer> servers[2];
    auto& server = servers[https ? 1 : 0];
    if (!server) {
        server = std::make_unique<CloudSimServer>(https ? CloudSimServer::Scheme::kHttps
                                                        : CloudSimServer::Scheme::kHttp);
        for (const int size : {1024, 1 << 20}) {
            server->setRoute("/bytes/" + std::to_string(size),
                             cloudsim::Route{200, {}, std::string(size_t(size), 'q'),
                                             cloudsim::Fault::kNone, {}, ""});
        }
    }
    server->clearRequests();
    return *server;
}

// The test CA in a file of a private temporary folder, written once per process and removed at
// its end; the path is empty when the file cannot be written.
struct CaFile {
    std::string folder;
    std::string path;

    CaFile() {
        char pattern[] = "/tmp/bench_http.XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        folder = pattern;
        const std::string file = folder + "/ca.pem";
        const std::string& pem = cloudsim::TlsMaterial::instance().caCertificate;
        ZqBuffer text;
        text.append(pem.data(), pem.size());
        if (ZqFile(ZqString(file.c_str())).writeAll(text) == 0) {
            path = file;
        }
    }
    ~CaFile() {
        if (!folder.empty()) {
            std::remove((folder + "/ca.pem").c_str());
            rmdir(folder.c_str());
        }
    }
};

const std::string& caFile() {
    static const CaFile file;
    return file.path;
}

void BM_Perform(benchmark::State& state) {
    const auto size = state.range(0);
    const bool https = state.range(1) != 0;
    CloudSimServer& server = serverFor(https);
    ZqHttpRequest::setCertificateAuthority(cloudsim::TlsMaterial::instance().caCertificate);
    const std::string url = server.url("/bytes/" + std::to_string(size));
    for (auto _ : state) {
        ZqHttpRequest request(ZqString(url.c_str()), false);
        ZqBuffer out;
        if (!request.perform(kZqHttpGet, nullptr, 0, out) ||
            out.length() != static_cast<uint64_t>(size)) {
            state.SkipWithError("transfer failed");
            break;
        }
        server.clearRequests();
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_HttplibClient(benchmark::State& state) {
    const auto size = state.range(0);
    const bool https = state.range(1) != 0;
    CloudSimServer& server = serverFor(https);
    const std::string path = "/bytes/" + std::to_string(size);
    const std::string& ca = caFile();
    if (https && ca.empty()) {
        state.SkipWithError("the CA file could not be written");
        return;
    }
    for (auto _ : state) {
        size_t received = 0;
        bool ok = false;
        if (https) {
            httplib::SSLClient client("127.0.0.1", server.port());
            client.set_ca_cert_path(ca.c_str());
            client.enable_server_certificate_verification(true);
            auto result = client.Get(path);
            ok = static_cast<bool>(result);
            received = ok ? result->body.size() : 0;
        } else {
            httplib::Client client("127.0.0.1", server.port());
            auto result = client.Get(path);
            ok = static_cast<bool>(result);
            received = ok ? result->body.size() : 0;
        }
        if (!ok || received != static_cast<size_t>(size)) {
            state.SkipWithError("transfer failed");
            break;
        }
        server.clearRequests();
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void sizes(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"bytes", "https"});
    for (const int size : {1024, 1 << 20}) {
        for (const int https : {0, 1}) {
            bench->Args({size, https});
        }
    }
    bench->UseRealTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_Perform)->Apply(sizes);
BENCHMARK(BM_HttplibClient)->Apply(sizes);
