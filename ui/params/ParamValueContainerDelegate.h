#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ParamValue.h"

// A screen object that shows values of some (group ID, parameter ID) pairs. The registry holds
// every registered container by a counted reference and calls `set` on the thread that pushed
// the value, possibly with its lock held, so `set` only queues its screen work and returns.
class ParamValueContainerDelegate {
public:
    struct ParamDef {
        std::string groupID;
        std::string paramID;
        bool operator==(const ParamDef&) const = default;
    };

    virtual ~ParamValueContainerDelegate() = default;

    // Pull the current values from the engine through the get delegate and show them.
    virtual void updateValuesFromEngine() = 0;
    // Called right after updateValuesFromEngine when the queue of containers registered before
    // the engine existed is drained.
    virtual void didUpdateValuesFromEngine() {}
    // A value arrived for one of the container's pairs; answers a status (0 handled, 2 ignored
    // while the user works the control, 3 out of range, 4 or 9 not one of its pairs, 5 wrong type).
    virtual int64_t set(const std::string& paramID, const std::string& groupID,
                        const ParamValue& value, bool onDevice) = 0;
    virtual std::string getUniqueID() const { return uuid(); }

    // Fixed when the container is made and unique among containers.
    virtual const std::string& uuid() const = 0;
    // The pairs the container shows, in order.
    virtual std::vector<ParamDef> paramDefs() const = 0;
};
