// A vezurozer pulled out during a 64 KiB editor-channel write and plugged in again, 50 times at
// random moments, through the device center, the vezurozer device object and the simulated
// vezurozer on the virtual MIDI system. Figures (median and maximum, milliseconds of real time
// at the time scale shown): unplug to the pending Write returning, unplug to the device center's
// disconnect notice, replug to an editor-channel round trip working; and the hangs (a Write or a
// notice that did not come within 20 s, scaled). Targets, scaled like the fixed waits: no hang,
// the notice within 2 s of the removal, a working channel within 5 s of the replug.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "IDevicePort.h"
#include "IZqDeviceLibNotificationDelegate.h"
#include "MidiPlatform.h"
#include "QorSimulator.h"
#include "VirtualMidiService.h"
#include "ZqArray.h"
#include "ZqDeviceLibMode.h"
#include "ZqMIDIDeviceCenter.h"
#include "ZqQorDevice.h"
#include "ZqTime.h"
#include "ZqVariant.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr double kTimeScale = 0.25;
constexpr int kTrials = 50;
constexpr size_t kWriteBytes = 64 * 1024;

// Counts the device center's notices by name, and wakes whoever waits for one.
class CountingDelegate : public IZqDeviceLibNotificationDelegate {
public:
    void HandleDeviceLibNotification(uint32_t, const ZqString& name, ZqVariant*, void*) override {
        std::lock_guard<std::mutex> guard(lock_);
        ++(std::string(name.text()) == "DeviceConnect" ? connects_ : name == "DeviceDisconnect" ? disconnects_ : others_);
        changed_.notify_all();
    }
    // Waits until that many notices of the kind came; false after the time-out.
    bool waitForConnects(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, timeout, [&] { return connects_ >= count; });
    }
    bool waitForDisconnects(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, timeout, [&] { return disconnects_ >= count; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    size_t connects_ = 0;
    size_t disconnects_ = 0;
    size_t others_ = 0;
};

bool acceptAll(ZqVariant*) {
    return true;
}

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(benchmark::State& state, const std::string& name, std::vector<double> values) {
    if (values.empty()) {
        return;
    }
    std::sort(values.begin(), values.end());
    state.counters[name + "_median_ms"] = values[values.size() / 2];
    state.counters[name + "_max_ms"] = values.back();
}

// An editor-channel round trip: 8 bytes to the vezurozer and 8 back.
bool roundTrip(IDevicePort* editor, QorSimulator& qor) {
    const Bytes header = {0x10, 0, 0, 0, 2, 0, 0, 0};
    if (editor == nullptr || editor->Write(header.data(), 8) < 0 ||
        qor.readChannel(0, 8, 5000) != header || !qor.writeChannel(0, header)) {
        return false;
    }
    Bytes back(8);
    return editor->ReadExact(back.data(), 8) == 8 && back == header;
}

void BM_UnplugDuringEditorWrite(benchmark::State& state) {
    // The center keeps its update trace log under the application-support folder: a private one.
    char folder[] = "/tmp/bench_unplug.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    setenv("XDG_DATA_HOME", folder, 1);
    ZqSetTimeScale(kTimeScale);
    const auto scaled = [](int ms) {
        return std::chrono::milliseconds(static_cast<int>(ms * kTimeScale));
    };

    for (auto _ : state) {
        auto service = VirtualMidiService::installNew();
        CountingDelegate delegate;
        ZqMIDIDeviceCenter::SetQorDeviceFactory(&ZqQorDevice::Create);
        auto center = std::make_unique<ZqMIDIDeviceCenter>();
        center->SetNotificationDelegate(&delegate, nullptr);
        if (center->Initialize(nullptr, acceptAll, true) != 0) {
            state.SkipWithError("the device center did not start");
            break;
        }
        QorSimulator qor(service, QorSimulator::Model::Qor10ZrWireless);
        qor.setFirmwareVersionText("1.3.1.0.j");
        qor.plug();

        std::mt19937 random(16);
        const Bytes data(kWriteBytes, 0x3C);
        std::vector<double> writeReturn, notice, usable;
        int hangs = 0;
        size_t connects = 1;
        size_t disconnects = 0;
        for (int trial = 0; trial < kTrials; ++trial) {
            if (!delegate.waitForConnects(connects, scaled(20000))) {
                std::fprintf(stderr, "trial %d: no connect notice\n", trial);
                ++hangs;
                break;
            }
            ZqArray<unsigned int> ids(4, 4);
            center->GetDeviceIDs(ids);
            if (ids.count() == 0 || center->OpenDevice(ids[0]) != 0) {
                state.SkipWithError("the vezurozer did not open");
                break;
            }
            // Taken with a hold, as the engine's connection takes it: the unplug may come before
            // the writing thread has even begun its Write, and the device lets go of its port then.
            // The writer gives the hold back once its Write has returned.
            IDevicePort* editor = center->AcquireDeviceMsgPort(ids[0], kEditorMode);
            if (editor == nullptr) {
                state.SkipWithError("the vezurozer had no editor channel");
                break;
            }
            auto writing = std::async(std::launch::async, [&data, editor] {
                const int32_t result = editor->Write(data.data(), static_cast<uint32_t>(data.size()));
                const auto returned = Clock::now();
                editor->Release();
                return std::make_pair(result, returned);
            });
            // Somewhere in the write, which takes about 313 fragments x 5 ms x the time scale.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 380000));
            const auto removed = Clock::now();
            qor.unplug();
            ++disconnects;
            const bool noticed = delegate.waitForDisconnects(disconnects, scaled(20000));
            const auto noticedAt = Clock::now();
            if (writing.wait_for(scaled(20000)) != std::future_status::ready || !noticed) {
                ++hangs;
                break;
            }
            const auto returnedAt = writing.get().second;
            writeReturn.push_back(milliseconds(std::max(returnedAt, removed) - removed));
            notice.push_back(milliseconds(noticedAt - removed));

            const auto replugged = Clock::now();
            qor.plug();
            ++connects;
            if (!delegate.waitForConnects(connects, scaled(20000))) {
                ++hangs;
                break;
            }
            center->GetDeviceIDs(ids);
            IDevicePort* channel = nullptr;
            if (ids.count() == 0 || center->OpenDevice(ids[0]) != 0 ||
                (channel = center->AcquireDeviceMsgPort(ids[0], kEditorMode)) == nullptr) {
                state.SkipWithError("the replugged vezurozer did not open its channel");
                break;
            }
            const bool carried = roundTrip(channel, qor);
            channel->Release();
            if (!carried) {
                state.SkipWithError("the replugged vezurozer did not carry its channel");
                break;
            }
            usable.push_back(milliseconds(Clock::now() - replugged));
            center->CloseDevice(ids[0]);
        }
        report(state, "unplug_to_write_return", writeReturn);
        report(state, "unplug_to_disconnect_notice", notice);
        report(state, "replug_to_round_trip", usable);
        state.counters["hangs"] = hangs;
        state.counters["trials"] = static_cast<double>(notice.size());
        state.counters["time_scale"] = kTimeScale;
        center.reset();
        ZqMIDIDeviceCenter::SetQorDeviceFactory(nullptr);
        MidiService::install(nullptr);
    }
    ZqSetTimeScale(1.0);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_UnplugDuringEditorWrite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
