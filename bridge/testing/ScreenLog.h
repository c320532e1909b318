#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ParamValueContainerDelegate.h"

// One thing a screen saw: the registry bringing it up to date, the end of that update, or a
// value the engine pushed for one of its pairs.
struct ScreenEntry {
    enum class Kind { update, didUpdate, set };
    Kind kind = Kind::set;
    std::string groupID;
    std::string paramID;
    ParamValue value;
    bool onDevice = false;
    std::thread::id thread;
    // "paramID=value", with " (device)" when onDevice is set; "update" and "didUpdate" for the
    // other kinds.
    std::string text() const;
};

// A value as text: booleans "true"/"false", numbers as printed, texts quoted, lists in brackets.
std::string describeParamValue(const ParamValue& value);

// A screen object for end-to-end tests: registered for a list of pairs, it keeps one ordered log
// of everything the registry calls it with (value, onDevice and thread), answers every value
// with 0, and lets a test wait, for a bounded time under the process-wide time scale, until a
// given value has arrived. Safe from any thread.
class ScreenLog : public ParamValueContainerDelegate {
public:
    // How long a wait lasts at most, in milliseconds before the time scale (100 s at 0.5).
    static constexpr uint32_t kWaitMs = 200000;

    ScreenLog(std::string uuid, std::vector<ParamDef> pairs);

    // Runs inside updateValuesFromEngine, after the update is logged (a screen reads its values
    // back through the registry there).
    void setUpdateReader(std::function<void()> reader);

    void updateValuesFromEngine() override;
    void didUpdateValuesFromEngine() override;
    int64_t set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                bool onDevice) override;
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override { return pairs_; }

    std::vector<ScreenEntry> entries(std::size_t from = 0) const;
    std::size_t size() const;
    // Waits until an entry at or after `from` carries the pair (and the value, when given);
    // answers its position, or none when the wait ran out.
    std::optional<std::size_t> waitFor(const std::string& groupID, const std::string& paramID,
                                       const std::optional<ParamValue>& value = std::nullopt,
                                       std::size_t from = 0) const;
    // The values of the listed parameters from `from` on, in arrival order, as ScreenEntry::text.
    std::vector<std::string> sequence(const std::vector<std::string>& paramIDs,
                                      std::size_t from = 0) const;
    // Every entry from `from` on, one a line, for failure messages.
    std::string describe(std::size_t from = 0) const;

private:
    void append(ScreenEntry entry);

    const std::string uuid_;
    const std::vector<ParamDef> pairs_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ScreenEntry> entries_;
    std::function<void()> reader_;
};
