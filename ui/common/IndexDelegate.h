#pragma once

#include <cstdint>
#include <string>

// How a stepped control (a stepped knob, a switch, a drop-down, a position button) reports a
// new position to its owner and brackets a user edit. Main thread.
class IndexDelegate {
public:
    virtual ~IndexDelegate() = default;

    // The control moved to a new position under the user's hand.
    virtual void indexChanged(int64_t index, const std::string& childID) = 0;
    // A press begins; the answer says whether the owner lets the control drive it.
    virtual bool beginUserEdit(const std::string& childID) = 0;
    // The press that beginUserEdit granted has ended.
    virtual void endUserEdit() = 0;
};
