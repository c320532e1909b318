#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FakeEngineBridge.h"

// A wireless transmitter plugged into the vezurozer, as the toolbar and the System panel meet it
// through FakeEngineBridge. It answers the engine's reads of "systemState"/
// "wirelessTransmitterNeedsUpdate" and of the five values of "deviceCommand"/
// "wirelessTransmitterAndReceiverData" (none while it cannot be read), and pushes the engine's
// need from the bridge's worker thread, as the engine does.
//
// Once it takes the commands (it becomes the bridge's write hook), "restartDeviceCommunication"
// makes the engine's connection go and come back: connected false, then true, then the need
// values scripted for a reconnection, each pushed from the worker thread. An update command
// ("updateConnectedWirelessTransmitter", "rescueW40Transmitter", "rescueW40Transmitter2") with
// the path of an existing image starts an update; finishUpdate() ends it: the transmitter takes
// the version of the image (and, after a rescue, the model the command chose), and the
// vezurozer's connection comes back as after a restart. An update command without an image
// file starts nothing. Any thread.
class SimTransmitter {
public:
    static constexpr const char* w40tMidiID = "1638659";    // 0x190103
    static constexpr const char* w40tIIMidiID = "1638666";  // 0x19010A

    explicit SimTransmitter(FakeEngineBridge& bridge);

    // Plugged in and readable: the transmitter's model (MIDI ID in decimal), packed version and
    // the unique IDs of the receiver and of the transmitter.
    void plug(const std::string& midiID, int64_t version, const std::string& receiverID = "R-1",
              const std::string& transmitterID = "T-1");
    // The engine cannot read the transmitter (unplugged, or not answering): the read gives none.
    void makeUnreadable();
    void setVersion(int64_t version);
    // The version text the engine reports for a packed version ("1.5.16" for 0x01051000).
    static std::string versionText(int64_t version);

    // The engine's judgement: answered to reads from now on; push() also sends it.
    void setNeed(int64_t need);
    std::future<int64_t> pushNeed(int64_t need);
    // What the engine pushes after each reconnection, in order (none by default).
    void setNeedsAfterReconnection(std::vector<int64_t> needs);

    // Becomes the bridge's write hook (the bridge's calls and write counts start again).
    void takeCommands();
    // The version an update brings (by default 0x01060000).
    void setVersionAfterUpdate(int64_t version);
    // Ends the update under way: false when none is.
    bool finishUpdate();

    struct Update {
        std::string command;
        std::string image;
    };
    // The update commands that started an update, in order.
    std::vector<Update> updates() const;
    int restarts() const;
    // Waits until every notice pushed from the engine's thread so far has been delivered.
    void waitForEngine();
    // The threads the transmitter's data was read on, in order (since the bridge was cleared).
    std::vector<std::thread::id> readThreads() const;

private:
    void publish();
    void takeCommand(const FakeEngineBridge::Call& call);
    void reconnect();

    FakeEngineBridge& bridge_;
    mutable std::mutex mutex_;
    bool readable_ = false;
    std::string receiverID_;
    std::string transmitterID_;
    std::string midiID_;
    int64_t version_ = 0;
    int64_t need_ = 0;
    std::vector<int64_t> needsAfterReconnection_;
    int64_t versionAfterUpdate_ = 0x01060000;
    std::optional<Update> pending_;
    std::vector<Update> updates_;
    int restarts_ = 0;
};
