#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QorSimulator.h"

// The device side of the editor and librarian command channels: the state a vezurozer keeps
// and what it answers to each command. It knows frames only as a command number and a
// payload; reassembly, faults and sending belong to the simulator. Every operation may be
// called from any thread.
class QorCommandDevice {
public:
    using Bytes = std::vector<uint8_t>;
    using DeviceValue = QorSimulator::DeviceValue;
    using Slot = QorSimulator::Slot;

    struct Event {
        uint32_t type = 0;
        Bytes payload;
    };
    struct Outcome {
        Bytes reply;
        std::vector<Event> echoes;  // events of the host's write, when echoes are on
        std::vector<Event> events;  // what the device changed by itself in answer, always sent
    };

    explicit QorCommandDevice(QorSimulator::Model model);

    // Whether the reply to a command begins with a status word.
    static bool repliesWithStatus(unsigned channel, uint32_t command);

    // Carries out one command and gives its reply payload. With a refusal the command is not
    // carried out and its reply carries that status (commands whose reply has one).
    Outcome handle(unsigned channel, uint32_t command, const Bytes& payload,
                   std::optional<int32_t> refusal, QorSimulator::Faults::SymbolTableCheck check,
                   uint32_t sizeExcess);

    // Device-side actions: the state change and the event to send, or nothing when refused.
    std::optional<Event> selectPreset(uint32_t slot);
    std::optional<Event> storePreset(uint32_t slot);
    std::optional<Event> changeAsset(const std::string& block, const std::string& asset);
    std::optional<Event> turnKnob(const std::string& block, const std::string& param,
                                  DeviceValue value);
    std::optional<Event> changeGlobal(uint32_t index, DeviceValue value);
    std::optional<Event> changeSystemSetting(uint32_t index, DeviceValue value);

    void setEcho(bool on);

    Bytes symbolTableImage() const;
    void setSymbolTableImage(const Bytes& image);
    uint32_t symbolIndex(const std::string& name) const;

    uint32_t editorVersion() const;
    void setEditorVersion(uint32_t word);
    void setEditorWords(const std::vector<uint32_t>& words);
    std::string asset(const std::string& block) const;
    void setAsset(const std::string& block, const std::string& asset);
    std::optional<DeviceValue> param(const std::string& block, const std::string& param) const;
    void setParam(const std::string& block, const std::string& param, DeviceValue value);
    DeviceValue globalValue(uint32_t index) const;
    void setGlobalValue(uint32_t index, DeviceValue value);
    DeviceValue systemSetting(uint32_t index) const;
    void setSystemSetting(uint32_t index, DeviceValue value);
    bool modified() const;
    void setModified(bool modified);

    uint32_t librarianVersion() const;
    void setLibrarianVersion(uint32_t word);
    unsigned slotCount() const;
    void setSlotCount(unsigned count);
    Slot slot(unsigned index) const;
    void setSlot(unsigned index, const Slot& slot);
    Slot current() const;
    void setCurrent(const Slot& slot);
    uint32_t currentIndex() const;
    void setObjectNameReader(QorSimulator::ObjectNameReader reader);
    void setImpulseResponseDescriptor(uint32_t index, const Bytes& descriptor);
    Bytes impulseResponseDescriptor(uint32_t index) const;
    Bytes impulseResponseData(uint32_t index) const;
    void setImpulseResponseData(uint32_t index, const Bytes& samples);

    static constexpr uint32_t kGlobalCount = 4;
    // The preset's tempo: the length of a beat in milliseconds, which the echo's time follows.
    static constexpr uint32_t kTempoGlobal = 3;
    static constexpr const char* kEchoBlock = "FX3";
    static constexpr const char* kEchoTime = "DelayTime";
    static constexpr uint32_t kSystemSettingCount = 17;

private:
    struct StoredSlot {
        Slot slot;
        uint32_t changeStamp = 0;
    };

    Outcome editorCommand(uint32_t command, const Bytes& payload,
                          QorSimulator::Faults::SymbolTableCheck check, uint32_t sizeExcess);
    Outcome librarianCommand(uint32_t command, const Bytes& payload,
                             QorSimulator::Faults::SymbolTableCheck check, uint32_t sizeExcess);
    Bytes symbolTableReply(uint32_t command, const Bytes& payload,
                           QorSimulator::Faults::SymbolTableCheck check, uint32_t sizeExcess,
                           uint32_t version) const;

    // Callers hold the lock.
    std::optional<std::string> nameOfLocked(uint32_t index) const;
    std::optional<std::string> blockOfLocked(uint32_t index) const;
    uint32_t indexOfLocked(const std::string& name) const;
    DeviceValue settingLocked(uint32_t index) const;
    // The echo's time set to a tempo's milliseconds, and the event saying so; none when the
    // echo has no time.
    std::optional<Event> echoTimeFollowsTempoLocked(DeviceValue tempo);
    void selectLocked(uint32_t slot);
    void storeObjectLocked(uint32_t index, const Bytes& object);
    std::string nameForObjectLocked(const Bytes& object, const std::string& old) const;

    mutable std::mutex lock_;
    bool echo_ = false;

    Bytes image_;
    std::vector<std::string> names_;
    std::map<std::string, uint32_t> indices_;

    uint32_t editorVersion_ = 0;
    std::vector<uint32_t> editorWords_;
    std::map<std::string, std::string> assets_;
    std::map<std::pair<std::string, std::string>, DeviceValue> params_;
    DeviceValue globals_[kGlobalCount];
    DeviceValue settings_[kSystemSettingCount];
    bool modified_ = false;

    uint32_t librarianVersion_ = 0;
    std::vector<StoredSlot> slots_;
    StoredSlot current_;
    uint32_t currentIndex_ = 0;
    QorSimulator::ObjectNameReader nameReader_;
    std::map<uint32_t, Bytes> irDescriptors_;
    std::map<uint32_t, Bytes> irData_;
};
