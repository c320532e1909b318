#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "RecordingIntegrator.h"

namespace zqtest {

// A recording integrator that also keeps one ordered journal of everything the engine did:
// "log <text>", "state <n>" and "<param> <value>" for each push.
class JournalIntegrator : public RecordingIntegrator {
public:
    JournalIntegrator() {
        onPush = [this](const Push& push) {
            add(push.param + (push.value.empty() ? "" : " " + push.value));
        };
    }
    int32_t reportMessage(const ZqString& message, int32_t flag) override {
        add(std::string("log ") + message.text());
        return RecordingIntegrator::reportMessage(message, flag);
    }
    void setFirmwareUpdateState(int32_t state) override {
        add("state " + std::to_string(state));
        RecordingIntegrator::setFirmwareUpdateState(state);
    }
    std::vector<std::string> journal() const {
        std::lock_guard<std::mutex> guard(journalMutex_);
        return journal_;
    }
    // The journal without its log texts.
    std::vector<std::string> actions() const {
        std::vector<std::string> found;
        for (const std::string& entry : journal()) {
            if (entry.rfind("log ", 0) != 0) {
                found.push_back(entry);
            }
        }
        return found;
    }
    void clearJournal() {
        std::lock_guard<std::mutex> guard(journalMutex_);
        journal_.clear();
        clear();
    }

private:
    void add(std::string entry) {
        std::lock_guard<std::mutex> guard(journalMutex_);
        journal_.push_back(std::move(entry));
    }
    mutable std::mutex journalMutex_;
    std::vector<std::string> journal_;
};

}  // namespace zqtest
