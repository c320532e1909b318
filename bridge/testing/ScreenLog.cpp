/*
 * Records what a registry tells a screen and lets tests read it or wait for it. The registry's
 * calls become entries stamped with the calling thread and pass through append, which stores them
 * under one mutex and wakes the waiters. Entries are added at the end and never removed, so a
 * position taken from size() or waitFor() stays valid as the start of a later query. The text
 * queries work on copies, while waitFor scans the list itself with the mutex held.
 */
#include "ScreenLog.h"

#include <chrono>
#include <sstream>
#include <type_traits>
#include <utility>

#include "ZqTime.h"

namespace {

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

}  // namespace

std::string describeParamValue(const ParamValue& value) {
    return std::visit(
        [](const auto& alternative) -> std::string {
            using T = std::decay_t<decltype(alternative)>;
            if constexpr (std::is_same_v<T, BoolParamValue>) {
                return alternative.value ? "true" : "false";
            } else if constexpr (std::is_same_v<T, IntegerParamValue>) {
                return std::to_string(alternative.value);
            } else if constexpr (std::is_same_v<T, FloatParamValue>) {
                // A stream prints up to six significant digits without trailing zeros: 7.5 gives
                // 7.5 and 3.0 gives 3, where std::to_string would give 7.500000.
                std::ostringstream out;
                out << alternative.value;
                return out.str();
            } else if constexpr (std::is_same_v<T, StringParamValue>) {
                return quoted(alternative.value);
            } else if constexpr (std::is_same_v<T, StringArrayParamValue>) {
                std::string out = "[";
                for (std::size_t i = 0; i < alternative.value.size(); ++i) {
                    out += (i == 0 ? "" : ", ") + quoted(alternative.value[i]);
                }
                return out + "]";
            } else {
                // Two different dictionaries give the same text, so a test that cares must compare
                // the values themselves.
                return "{dictionary}";
            }
        },
        value);
}

std::string ScreenEntry::text() const {
    switch (kind) {
        case Kind::update:
            return "update";
        case Kind::didUpdate:
            return "didUpdate";
        case Kind::set:
            break;
    }
    return paramID + "=" + describeParamValue(value) + (onDevice ? " (device)" : "");
}

ScreenLog::ScreenLog(std::string uuid, std::vector<ParamDef> pairs)
    : uuid_(std::move(uuid)), pairs_(std::move(pairs)) {}

void ScreenLog::setUpdateReader(std::function<void()> reader) {
    std::lock_guard<std::mutex> guard(mutex_);
    reader_ = std::move(reader);
}

void ScreenLog::updateValuesFromEngine() {
    append({ScreenEntry::Kind::update, {}, {}, {}, false, std::this_thread::get_id()});
    // The reader is copied under the lock and run outside it: it may lead to calls back into this
    // log, which would lock mutex_ a second time on the same thread.
    std::function<void()> reader;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        reader = reader_;
    }
    if (reader) {
        reader();
    }
}

void ScreenLog::didUpdateValuesFromEngine() {
    append({ScreenEntry::Kind::didUpdate, {}, {}, {}, false, std::this_thread::get_id()});
}

int64_t ScreenLog::set(const std::string& paramID, const std::string& groupID,
                       const ParamValue& value, bool onDevice) {
    append({ScreenEntry::Kind::set, groupID, paramID, value, onDevice,
            std::this_thread::get_id()});
    return 0;
}

void ScreenLog::append(ScreenEntry entry) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        entries_.push_back(std::move(entry));
    }
    changed_.notify_all();
}

std::vector<ScreenEntry> ScreenLog::entries(std::size_t from) const {
    std::lock_guard<std::mutex> guard(mutex_);
    // A position at or past the end gives an empty list; without this check, position 5 in a log
    // of 3 entries would form an iterator beyond the end.
    if (from >= entries_.size()) {
        return {};
    }
    return std::vector<ScreenEntry>(entries_.begin() + static_cast<std::ptrdiff_t>(from),
                                    entries_.end());
}

std::size_t ScreenLog::size() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return entries_.size();
}

std::optional<std::size_t> ScreenLog::waitFor(const std::string& groupID,
                                              const std::string& paramID,
                                              const std::optional<ParamValue>& value,
                                              std::size_t from) const {
    std::optional<std::size_t> found;
    const auto matches = [&] {
        // Runs with mutex_ held, so it reads entries_ directly; entries() would lock again. Each
        // wake scans from the start position, so the earliest match wins.
        for (std::size_t i = from; i < entries_.size(); ++i) {
            const ScreenEntry& entry = entries_[i];
            if (entry.kind == ScreenEntry::Kind::set && entry.groupID == groupID &&
                entry.paramID == paramID && (!value || entry.value == *value)) {
                found = i;
                return true;
            }
        }
        return false;
    };
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before sleeping, so an entry already logged answers at once, and
    // once more at the time limit; without a match, found stays empty.
    changed_.wait_for(lock, std::chrono::nanoseconds(ZqScaledNanoseconds(kWaitMs)), matches);
    return found;
}

std::vector<std::string> ScreenLog::sequence(const std::vector<std::string>& paramIDs,
                                             std::size_t from) const {
    std::vector<std::string> out;
    for (const ScreenEntry& entry : entries(from)) {
        for (const std::string& paramID : paramIDs) {
            if (entry.kind == ScreenEntry::Kind::set && entry.paramID == paramID) {
                out.push_back(entry.text());
                // An ID listed twice still gives one text per entry.
                break;
            }
        }
    }
    return out;
}

std::string ScreenLog::describe(std::size_t from) const {
    std::string out;
    for (const ScreenEntry& entry : entries(from)) {
        // An update has no group, so its line reads "  /update".
        out += "  " + entry.groupID + "/" + entry.text() + "\n";
    }
    return out;
}
