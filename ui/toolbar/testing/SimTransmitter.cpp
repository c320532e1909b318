/*
 * Simulates a transmitter by keeping its state under one mutex and turning each change into the
 * answers the fake bridge gives to reads. Commands written to the bridge come back through a hook,
 * which counts restarts and notes updates; an update stays pending until the test finishes it.
 * Restarts and finished updates both end in a simulated reconnection, pushed from the bridge's
 * worker. The mutex is released before reconnecting, because that path locks it again.
 */
#include "SimTransmitter.h"

#include <filesystem>
#include <utility>

namespace {

constexpr const char* kDataKeyPrefix = "wirelessTransmitterAndReceiverData_";

bool isUpdateCommand(const std::string& paramID) {
    return paramID == "updateConnectedWirelessTransmitter" || paramID == "rescueW40Transmitter" ||
           paramID == "rescueW40Transmitter2";
}

}  // namespace

// Until plug() is called, reads find need 0 and no transmitter data.
SimTransmitter::SimTransmitter(FakeEngineBridge& bridge) : bridge_(bridge) {
    std::lock_guard lock(mutex_);
    publish();
}

// The lowest byte is dropped, so versions that differ only there give the same text: 0x01060000
// and 0x01060001 are both "1.6.0".
std::string SimTransmitter::versionText(int64_t version) {
    return std::to_string((version >> 24) & 0xFF) + "." + std::to_string((version >> 16) & 0xFF) + "." +
           std::to_string((version >> 8) & 0xFF);
}

void SimTransmitter::plug(const std::string& midiID, int64_t version, const std::string& receiverID,
                          const std::string& transmitterID) {
    std::lock_guard lock(mutex_);
    readable_ = true;
    midiID_ = midiID;
    version_ = version;
    receiverID_ = receiverID;
    transmitterID_ = transmitterID;
    publish();
}

void SimTransmitter::makeUnreadable() {
    std::lock_guard lock(mutex_);
    readable_ = false;
    publish();
}

void SimTransmitter::setVersion(int64_t version) {
    std::lock_guard lock(mutex_);
    version_ = version;
    publish();
}

void SimTransmitter::setNeed(int64_t need) {
    std::lock_guard lock(mutex_);
    need_ = need;
    publish();
}

std::future<int64_t> SimTransmitter::pushNeed(int64_t need) {
    // The read answer is changed before the push, so a listener that reads the need back does not
    // find the old one.
    setNeed(need);
    return bridge_.pushFromWorker("systemState", "wirelessTransmitterNeedsUpdate", IntegerParamValue{int32_t(need)});
}

void SimTransmitter::setNeedsAfterReconnection(std::vector<int64_t> needs) {
    std::lock_guard lock(mutex_);
    needsAfterReconnection_ = std::move(needs);
}

void SimTransmitter::setVersionAfterUpdate(int64_t version) {
    std::lock_guard lock(mutex_);
    versionAfterUpdate_ = version;
}

// The caller must hold mutex_. It is not recursive, so locking it here would deadlock.
void SimTransmitter::publish() {
    bridge_.setReadAnswer("systemState", "wirelessTransmitterNeedsUpdate", PlatformValue::integer(need_));
    if (!readable_) {
        // An empty value stands for a failed read. The need above is still answered, since it does
        // not depend on the data being readable.
        bridge_.setReadAnswer("deviceCommand", "wirelessTransmitterAndReceiverData", PlatformValue());
        return;
    }
    const std::string prefix = kDataKeyPrefix;
    bridge_.setReadAnswer("deviceCommand", "wirelessTransmitterAndReceiverData",
                          PlatformValue::dictionary({
                              {prefix + "ReceiverUniqueID", PlatformValue::string(receiverID_)},
                              {prefix + "TransmitterUniqueID", PlatformValue::string(transmitterID_)},
                              {prefix + "TransmitterMidiID", PlatformValue::string(midiID_)},
                              {prefix + "TransmitterVersion", PlatformValue::string(versionText(version_))},
                              {prefix + "TransmitterVersionInt", PlatformValue::integer(version_)},
                          }));
}

void SimTransmitter::takeCommands() {
    bridge_.clear();
    // The hook holds a bare pointer to this object, which must therefore live as long as the
    // bridge may call it.
    bridge_.setWriteHook([this](const FakeEngineBridge::Call& call) { takeCommand(call); });
}

void SimTransmitter::takeCommand(const FakeEngineBridge::Call& call) {
    if (call.groupID != "deviceCommand") return;
    if (call.paramID == "restartDeviceCommunication") {
        {
            std::lock_guard lock(mutex_);
            // The inner block ends the lock before reconnect(), which takes the same mutex.
            ++restarts_;
        }
        reconnect();
        return;
    }
    if (!isUpdateCommand(call.paramID)) return;
    const std::string image = call.value.stringValue().value_or("");
    std::error_code error;
    // The error_code overload makes a bad path count as no file instead of throwing into the code
    // that wrote the command.
    if (image.empty() || !std::filesystem::is_regular_file(image, error)) return;
    std::lock_guard lock(mutex_);
    pending_ = Update{call.paramID, image};
    // A second command before finishUpdate() replaces the pending one, but both stay in this list.
    updates_.push_back(*pending_);
}

bool SimTransmitter::finishUpdate() {
    {
        std::lock_guard lock(mutex_);
        if (!pending_) return false;
        // Only a rescue sets the model; an ordinary update keeps the MIDI ID that was plugged in.
        if (pending_->command == "rescueW40Transmitter") midiID_ = w40tMidiID;
        if (pending_->command == "rescueW40Transmitter2") midiID_ = w40tIIMidiID;
        // A rescue can come before any plug(), so missing IDs are filled in with the same values
        // plug() uses by default.
        if (receiverID_.empty()) receiverID_ = "R-1";
        if (transmitterID_.empty()) transmitterID_ = "T-1";
        readable_ = true;
        version_ = versionAfterUpdate_;
        pending_.reset();
        publish();
    }
    // The new version is published before the connection returns, so a read caused by the
    // reconnection finds the updated transmitter.
    reconnect();
    return true;
}

void SimTransmitter::reconnect() {
    std::vector<int64_t> needs;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the lock is not held in the loop below, where setNeed() takes it again.
        needs = needsAfterReconnection_;
    }
    // Pushed in order from the engine's thread; nobody waits for them here, since the write that
    // asked for the restart may still be under way on the caller's thread.
    (void)bridge_.pushFromWorker("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{false});
    (void)bridge_.pushFromWorker("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{true});
    for (const int64_t need : needs) {
        setNeed(need);
        (void)bridge_.pushFromWorker("systemState", "wirelessTransmitterNeedsUpdate", IntegerParamValue{int32_t(need)});
    }
}

std::vector<SimTransmitter::Update> SimTransmitter::updates() const {
    std::lock_guard lock(mutex_);
    return updates_;
}

int SimTransmitter::restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
}

std::vector<std::thread::id> SimTransmitter::readThreads() const {
    std::vector<std::thread::id> threads;
    // Taken from the bridge's call log, so a test can check that the blocking read stayed off the
    // main thread.
    for (const auto& call : bridge_.calls())
        if (call.paramID == "wirelessTransmitterAndReceiverData") threads.push_back(call.thread);
    return threads;
}

// Blocks until the worker has delivered the notice, so calling it on that worker would wait for
// itself.
void SimTransmitter::waitForEngine() {
    // The worker delivers in order: a notice nobody listens to comes back after all the others.
    (void)bridge_.pushFromWorker("simTransmitter", "idle", IntegerParamValue{0}).get();
}
