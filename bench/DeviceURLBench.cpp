// ParseObjectURL on the five device URL forms that the system builds, each into a dictionary
// that the caller keeps from one parse to the next, as the engine's operations do.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "ZqDeviceURL.h"

namespace {

const char* const kForms[] = {
    "zqdevice://0x00240002:/preset/0/3",      "zqdevice://0x00240002:/preset//3",
    "zqdevice://0x00240002:/preset/0",        "zqdevice://0x00240002:/presetBinary/0/4",
    "zqdevice://0x00240002:/ir/7",
};

void BM_ParseObjectURL(benchmark::State& state) {
    const ZqString url(kForms[state.range(0)]);
    state.SetLabel(url.text());
    ZqURLFields fields;
    for (auto _ : state) {
        if (!ParseObjectURL(url, fields)) {
            state.SkipWithError("the URL did not parse");
            break;
        }
        benchmark::DoNotOptimize(&fields);
    }
}

}  // namespace

BENCHMARK(BM_ParseObjectURL)->DenseRange(0, 4);
