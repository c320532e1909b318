#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ParamValueContainerDelegate.h"

// A container for tests: records every call the registry makes, with the calling thread, and
// answers `set` with a status the test chooses. A hook, when given, runs inside `set` (after the
// call is recorded), so a test can register, unregister or fan out from there.
class RecordingContainer : public ParamValueContainerDelegate {
public:
    enum class Operation { update, didUpdate, set };
    struct Call {
        Operation operation;
        std::string groupID;
        std::string paramID;
        ParamValue value;
        bool onDevice = false;
        std::thread::id thread;
    };

    RecordingContainer(std::string uuid, std::vector<ParamDef> defs, int64_t status = 0);

    void updateValuesFromEngine() override;
    void didUpdateValuesFromEngine() override;
    int64_t set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                bool onDevice) override;
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override;

    void setParamDefs(std::vector<ParamDef> defs);
    void setStatus(int64_t status) { status_ = status; }
    void setHook(std::function<void(const std::string& groupID, const std::string& paramID)> hook);

    std::vector<Call> calls() const;
    std::vector<Operation> operations() const;
    size_t setCount() const;
    void clear();

private:
    const std::string uuid_;
    mutable std::mutex mutex_;
    std::vector<ParamDef> defs_;
    std::atomic<int64_t> status_;
    std::function<void(const std::string&, const std::string&)> hook_;
    std::vector<Call> calls_;
};
