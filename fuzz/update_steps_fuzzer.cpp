// The downloaded update steps file (update/steps/StepsUpdateEngine.h): prepareForUpdate reads the
// file the cloud names, RunUpdateProcess walks its steps. The fuzzer's bytes are the file.
//
// Properties: the file is taken exactly when its JSON reads and "updateData" is a dictionary of
// dictionaries with an "updateProcess" array; a taken file gives the step table in the
// dictionary's order and the process as its texts, a refused one leaves no run behind; the run
// then performs the steps a model of the walk performs, for a device identified automatically
// and one the user named: the pages each step shows reach the integrator unchanged (its HTML and
// CSS, its status lines, or the cloud's agreement), the device ID swaps as its table says, and
// the run ends as the model's does (finished, stopped with the "updateFailed" page, or waiting
// for its signal), whatever the length of its chain of skipped and "auto" steps.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "FakeDeviceLib.h"
#include "FakeStepsCloud.h"
#include "FuzzSupport.h"
#include "RecordingIntegrator.h"
#include "StepsUpdateEngine.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"

namespace {

constexpr const char* kClientStep = "engineUpdateProcessClientStep";

// A null text() becomes "", since a std::string must not be built from a null pointer; a null and
// an empty text therefore compare equal throughout the model.
std::string str(const ZqString& value) {
    return value.text() ? value.text() : "";
}

// Opens the run state to the target.
class Engine : public StepsUpdateEngine {
public:
    using StepsUpdateEngine::StepsUpdateEngine;
    // The device is set and published under one hold of deviceListMutex_. The accessors below take
    // the same mutex and return copies, so their results are compared without the lock held.
    void setCurrent(const DeviceEntity& device) {
        std::lock_guard<ZqMutex> guard(deviceListMutex_);
        currentDevice_ = device;
        publish();
    }
    uint32_t currentId() {
        std::lock_guard<ZqMutex> guard(deviceListMutex_);
        return currentDevice_.deviceID;
    }
    std::vector<std::string> stepNames() {
        std::lock_guard<ZqMutex> guard(deviceListMutex_);
        std::vector<std::string> names;
        for (const UpdateStep& step : steps_) {
            names.push_back(str(step.name));
        }
        return names;
    }
    std::vector<std::string> process() {
        std::lock_guard<ZqMutex> guard(deviceListMutex_);
        std::vector<std::string> names;
        for (const ZqString& name : updateProcess_) {
            names.push_back(str(name));
        }
        return names;
    }
    // A run counts as absent when the table and the process are both empty and the active flag is
    // down; one of them left over is enough to fail the check after a refused file.
    bool runEmpty() {
        std::lock_guard<ZqMutex> guard(deviceListMutex_);
        return steps_.empty() && updateProcess_.empty() && !updateProcessActive_;
    }
};

// Each row pairs a step's clientAction with the parameter its push carries. The second text can't
// be built from the first: "Dismissible" turns into "Dismissable", and displayYesNoView into
// displayInfoViewYesNo.
const char* const kPages[][2] = {
    {"reportUpdateEngineProgress", "engineUpdateProcessClientStep_displayEngineProgress"},
    {"displayEula", "engineUpdateProcessClientStep_displayEula"},
    {"displayTransmissionAgreement", "engineUpdateProcessClientStep_displayTransmissionAgreement"},
    {"displayStaticInfoView", "engineUpdateProcessClientStep_displayStaticInfoView"},
    {"displayStaticInfoViewDismissibleOK",
     "engineUpdateProcessClientStep_displayStaticInfoViewDismissableOK"},
    {"displayStaticInfoViewDismissibleCancel",
     "engineUpdateProcessClientStep_displayStaticInfoViewDismissableCancel"},
    {"displayStaticInfoViewDismissibleCancelProceed",
     "engineUpdateProcessClientStep_displayStaticInfoViewDismissableCancelProceed"},
    {"displayYesNoView", "engineUpdateProcessClientStep_displayInfoViewYesNo"},
    {"displayStaticInfoViewDismissibleOKResponsive",
     "engineUpdateProcessClientStep_displayStaticInfoViewDismissableOKResponsive"},
    {"displayStaticInfoViewDismissibleOKResponsiveEndStepsUpdater",
     "engineUpdateProcessClientStep_displayStaticInfoViewDismissableOKEndStepsProcess"},
};

// Null means the action shows no page. That is no failure: the walk still goes on to the step's
// post action and its signal.
const char* pageParam(const ZqString& action) {
    for (const auto& row : kPages) {
        if (action == ZqString(row[0])) {
            return row[1];
        }
    }
    return nullptr;
}

// Texts are joined with "|" between them: "a" and "b" give "a|b", two empty texts give "|", and an
// empty list gives "".
std::string joined(const std::vector<ZqString>& texts) {
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) {
        out += (i ? "|" : "") + str(texts[i]);
    }
    return out;
}

// The walk of the process over the model's step table: the client-step pushes ("param value")
// and how the run ends.
struct Walk {
    std::vector<std::string> pushes;
    std::string end;  // "finished", "stopped" or "waiting"
    // Starts as the device's own ID and follows each swap, so later steps are matched against the
    // new ID.
    uint32_t deviceId = 0;
};

Walk walk(const std::map<std::string, UpdateStep>& table, const std::vector<std::string>& process,
          uint32_t deviceId, uint32_t state, const std::string& agreement) {
    Walk out;
    out.deviceId = deviceId;
    // The failure page is pushed without looking at that step's device conditions, post action or
    // signal. HTML and CSS are both joined even when the CSS is empty, giving "html|", unlike an
    // ordinary page. An action outside kPages leaves the parameter empty, so the push starts with
    // the space.
    auto stop = [&] {
        const auto failed = table.find("updateFailed");
        if (failed != table.end()) {
            const char* param = pageParam(failed->second.clientAction);
            out.pushes.push_back(std::string(param ? param : "") + " " +
                                 joined({failed->second.HTML, failed->second.CSS}));
        }
        out.end = "stopped";
    };
    // Each pass either returns or moves index on by one, so a process of n names takes at most n +
    // 1 passes, and a long chain of skipped or "auto" steps uses no extra stack.
    for (size_t index = 0;;) {
        // Tested before the end of the process: with an empty process, index 0 would already equal
        // its size and the run would count as finished instead of stopped.
        if (process.empty() || table.empty()) {
            stop();
            return out;
        }
        if (index == process.size()) {
            out.end = "finished";
            return out;
        }
        // An unknown name stops the run only when the walk reaches it; pages pushed by earlier
        // steps stay in the expected list.
        const auto found = table.find(process[index]);
        if (found == table.end()) {
            stop();
            return out;
        }
        const UpdateStep& step = found->second;
        // Advanced before the skip test, so that both continue statements below move to the next
        // name.
        ++index;
        bool skip = false;
        // An empty list sets no condition on the ID. A list that isn't empty skips the step for a
        // user-named device even when its ID is listed.
        if (!step.performIfDeviceIDMatches.empty()) {
            bool listed = false;
            for (uint32_t id : step.performIfDeviceIDMatches) {
                listed = listed || id == out.deviceId;
            }
            skip = !listed || state == kUserDefined;
        }
        // The flag for the identification state applies on top of the ID list; a step runs only if
        // both let it.
        if (!skip) {
            skip = state == kAutoDefined ? !step.performIfDeviceIDStateAutoDefined
                                         : !step.performIfDeviceIDStateUserDefined;
        }
        // A skipped step does nothing at all: no page, no swap, and its signal isn't read, so a
        // skipped "none" doesn't end the run.
        if (skip) {
            continue;
        }
        if (const char* param = pageParam(step.clientAction)) {
            std::vector<ZqString> page;
            if (step.clientAction == "reportUpdateEngineProgress") {
                page = step.stepStatusData;
            } else if (step.clientAction == "displayEula") {
                // The cloud's agreement takes the place of the step's own HTML and CSS.
                page.push_back(ZqString(agreement.c_str()));
            } else {
                page.push_back(step.HTML);
                // Empty CSS is left out, so the page is "html" with no trailing "|".
                if (step.CSS.length() != 0) {
                    page.push_back(step.CSS);
                }
            }
            out.pushes.push_back(std::string(param) + " " + joined(page));
        }
        // The swap follows the page, so a step whose swap fails has already shown its page before
        // the failure page. Keys are IDs in decimal text: 0x240000 is looked up as "2359296".
        if (step.enginePostAction == "performTargetDeviceIDSwap") {
            const auto swap = step.targetDeviceIDSwaps.find(std::to_string(out.deviceId));
            if (swap == step.targetDeviceIDSwaps.end()) {
                stop();
                return out;
            }
            out.deviceId = swap->second;
        }
        if (step.nextStepSignal == "auto") {
            continue;
        }
        // "none" finishes the run even with names left in the process; any other signal, an empty
        // one included, leaves it waiting.
        out.end = step.nextStepSignal == "none" ? "finished" : "waiting";
        return out;
    }
}

// Integrator, cloud, library and engine are built anew for each call, so the second state starts
// with nothing from the first.
void runOnce(const std::string& path, const ZqVariant* root, bool parsed, uint32_t state) {
    zqtest::RecordingIntegrator integrator;
    zqtest::FakeStepsCloud cloud;
    zqtest::FakeDeviceLib lib;
    cloud.stepsPath = ZqString(path.c_str());
    // Jobs run at once on the calling thread, so their effects are in place when the call that
    // handed them over returns.
    Engine engine(&integrator, &cloud, &lib, ZqString(""),
                  [](std::function<void()> job) { job(); });
    DeviceEntity device;
    device.deviceID = 0x240000;
    device.deviceHandle = 7;
    device.identificationState = state;
    device.entityKind = 1;  // no device update starts
    device.deviceName = "Dev";
    engine.setCurrent(device);

    // The model of the step table.
    bool taken = false;
    std::map<std::string, UpdateStep> table;
    // Kept beside the map because the map sorts by name, while the engine's table is compared in
    // the dictionary's order.
    std::vector<std::string> names;
    std::vector<std::string> process;
    if (parsed) {
        const ZqVariant::Dictionary* data = root->get("updateData").dictionary();
        const ZqVariant& list = root->get("updateProcess");
        taken = data != nullptr && list.type() == kVarArray;
        if (data != nullptr) {
            for (auto it = data->begin(); !it.atEnd(); ++it) {
                // Once one entry isn't a dictionary, taken stays false and no later entry is
                // converted.
                taken = taken && it.value().type() == kVarDictionary;
                if (taken) {
                    // Fields are read by StepsUpdateEngine's static function, so the model takes
                    // that reading as given and checks the table and the walk built on it.
                    UpdateStep step =
                        StepsUpdateEngine::updateStepFromVariant(it.key(), it.value());
                    names.push_back(str(step.name));
                    table.emplace(str(step.name), step);
                }
            }
        }
        if (const ZqVariant::Array* array = list.array()) {
            for (uint32_t i = 0; i < array->count(); ++i) {
                process.push_back(str(ZqString((*array)[i], false)));
            }
        }
    }
    const bool prepared = engine.prepareForUpdate();
    ZQ_FUZZ_CHECK(prepared == taken, std::string("the steps file was ") +
                                         (prepared ? "taken" : "refused") + ", the model " +
                                         (taken ? "takes" : "refuses") + " it");
    if (!prepared || !taken) {
        ZQ_FUZZ_CHECK(prepared || engine.runEmpty(), "a refused steps file left a run behind");
        return;
    }
    ZQ_FUZZ_CHECK(engine.stepNames() == names, "the step table is not the file's, in its order");
    ZQ_FUZZ_CHECK(engine.process() == process, "the process is not the file's list of texts");

    const Walk expected = walk(table, process, device.deviceID, state, str(cloud.eula));
    // Drops what was pushed during preparation, so that only the run's own pushes are compared.
    integrator.clear();
    engine.RunUpdateProcess();
    std::vector<std::string> pushes;
    // Waiting has no push of its own: it is what remains when neither a completed nor a stopped
    // push appears.
    std::string end = "waiting";
    for (const zqtest::RecordingIntegrator::Push& push : integrator.pushes()) {
        if (push.group == kClientStep) {
            pushes.push_back(push.param + " " + push.value);
        } else if (push.param == "engineUpdateProcessCompleted") {
            // Completed wins whatever came before it, while stopped counts only if no end has been
            // seen yet.
            end = "finished";
        } else if (push.param == "engineUpdateProcessStopped" && end == "waiting") {
            end = "stopped";
        }
    }
    ZQ_FUZZ_CHECK(pushes == expected.pushes,
                  "the pages shown are not the model's (" + std::to_string(pushes.size()) +
                      " pushes, the model " + std::to_string(expected.pushes.size()) + ")");
    ZQ_FUZZ_CHECK(end == expected.end, "the run ended " + end + ", the model's " + expected.end);
    // Holds for stopped runs too: a failed swap leaves the ID from the last one that succeeded.
    ZQ_FUZZ_CHECK(engine.currentId() == expected.deviceId, "the device ID is not the model's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    // Built once per process; each input truncates and rewrites the same file.
    static const std::string path = std::string(getenv("TMPDIR")) + "/steps.json";
    {
        // The inner block closes the stream, which flushes the bytes to disk before the engine
        // reads the file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    ZqBuffer text;
    text.append(reinterpret_cast<const char*>(data), size);
    ZqVariant root;
    // The model parses the same bytes from memory; when they don't parse, runOnce never looks into
    // root and expects a refusal.
    const bool parsed = ZqVariant::fromJSON(text, root);
    runOnce(path, &root, parsed, kAutoDefined);
    runOnce(path, &root, parsed, kUserDefined);
    return 0;
}
