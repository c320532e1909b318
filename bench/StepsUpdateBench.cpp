/*
 * Times StepsUpdateEngine::prepareForUpdate beside a bare JSON parse of the same text. stepsText
 * builds the JSON, and the shared StepsFile keeps it in memory and also writes it to a temporary
 * file. StepsPathCloud gives the engine that file's path, while the floor benchmark parses the
 * copy in memory. Both count their bytes from the same text size, so the two rates can be compared
 * directly.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "IStepsCloudClient.h"
#include "QuietIntegrator.h"
#include "StepsUpdateEngine.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"

namespace {

// A cloud client that only knows the steps file's path.
class StepsPathCloud : public IStepsCloudClient {
public:
    explicit StepsPathCloud(std::string path) : path_(std::move(path)) {}
    void setCurrentDevice(uint32_t, uint32_t) override {}
    ZqString getEulaText() override { return ZqString(); }
    ZqString getFirmwareImagePath() override { return ZqString(); }
    // The argument is ignored: whatever the engine asks about, it gets the one generated file.
    ZqString getFirmwareStepsDataPath(uint32_t) override { return ZqString(path_.c_str()); }
    int32_t isNewerFirmwareAvailable(bool& available, uint32_t, uint32_t) override {
        available = false;
        return 2;
    }
    uint32_t getLatestFlashFirmwareVersion(uint32_t) override { return 0; }
    uint32_t getLatestUSBFirmwareVersion() override { return 0; }
    bool isSyncingUpdates() override { return false; }
    int32_t firmwareImageIndex() override { return 0; }
    int32_t usbFirmwareImageIndex() override { return 0; }
    uint64_t filesize() override { return 0; }
    ZqString md5Checksum() override { return ZqString(); }

private:
    std::string path_;
};

// 2000 steps of about 500 bytes each, and a process naming every one: about 1 MB.
std::string stepsText() {
    constexpr int kSteps = 2000;
    std::string text = R"({"updateData":{)";
    for (int i = 0; i < kSteps; ++i) {
        const std::string n = std::to_string(i);
        // The inner parentheses yield a std::string, which lets the leading literal be joined with
        // +. Step 0 gets no comma, and the filler letter cycles with i, so step 27 carries 300
        // times 'b'.
        text += (i ? "," : "") + ("\"step" + n + "\":{") +
                R"("clientAction":"displayStaticInfoViewDismissibleOK","HTML":"<html><body><p>)" +
                std::string(300, static_cast<char>('a' + i % 26)) + R"(</p></body></html>",)" +
                R"("CSS":"p { margin: 0 }","nextStepSignal":"clientResponded",)" +
                R"("enginePostAction":"none","stepStatusData":["Preparing","Sending )" + n +
                R"("],"performIfDeviceIDMatches":[2359296,2359297],)" +
                R"("targetDeviceIDSwaps":{"2359296":2359297},)" +
                R"("performIfDeviceIDStateUserDefined":true})";
    }
    // The process list repeats the keys written above, "step0" to "step1999", in the same order,
    // so each entry names an existing step.
    text += R"(},"updateProcess":[)";
    for (int i = 0; i < kSteps; ++i) {
        text += (i ? ",\"step" : "\"step") + std::to_string(i) + "\"";
    }
    return text + "]}";
}

struct StepsFile {
    StepsFile() {
        const char* base = getenv("TMPDIR");
        path = std::string(base && *base ? base : "/tmp") + "/bench-steps-XXXXXX";
        // mkstemp replaces the XXXXXX inside path itself, so from here on path is the real file
        // name that the cloud client and the destructor use.
        const int fd = mkstemp(path.data());
        text = stepsText();
        // A short write counts as a failure too. The object is still built, and text stays usable
        // for the floor.
        if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            std::perror("bench steps file");
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    ~StepsFile() { unlink(path.c_str()); }
    std::string path;
    std::string text;
};

// Built on the first call and destroyed at program exit, so one file serves every run and is then
// unlinked.
StepsFile& stepsFile() {
    static StepsFile file;
    return file;
}

void BM_PrepareForUpdate(benchmark::State& state) {
    // Declared before the engine, which holds pointers to both, so they are destroyed after it.
    QuietIntegrator integrator;
    StepsPathCloud cloud(stepsFile().path);
    StepsUpdateEngine engine(&integrator, &cloud, nullptr, "");
    for (auto _ : state) {
        if (!engine.prepareForUpdate()) {
            state.SkipWithError("preparation failed");
            // SkipWithError does not leave a range-for loop by itself.
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(stepsFile().text.size()));
}
BENCHMARK(BM_PrepareForUpdate)->Unit(benchmark::kMillisecond);

// The floor: the same bytes parsed into a variant tree, already in memory.
void BM_FromJSONFloor(benchmark::State& state) {
    ZqBuffer bytes;
    bytes.append(stepsFile().text.data(), stepsFile().text.size());
    for (auto _ : state) {
        // A fresh tree per iteration, so destroying the previous result is timed along with the
        // parse.
        ZqVariant root;
        if (!ZqVariant::fromJSON(bytes, root)) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(stepsFile().text.size()));
}
BENCHMARK(BM_FromJSONFloor)->Unit(benchmark::kMillisecond);

}  // namespace
