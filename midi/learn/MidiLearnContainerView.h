#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ParamValueContainerDelegate.h"
#include "ParamValueServer.h"
#include "View.h"

// The base of both MIDI learn views: a view that the shared registry (taken at creation) knows
// under a UUID of its own for a list of "appSideExclusive" pairs, and that does all its work on
// the main queue. The registry is held weakly, since it holds the view while it is registered.
//
// Threads: `set`, `updateValuesFromEngine`, `uuid` and `paramDefs` may run on any thread and only
// post to the main queue; everything else is main-thread work.
class MidiLearnContainerView : public kit::View, public ParamValueContainerDelegate {
public:
    MidiLearnContainerView();
    explicit MidiLearnContainerView(kit::Rect frame);
    explicit MidiLearnContainerView(kit::FromInterfaceFile);

    std::shared_ptr<ParamValueServer> paramValueServer() const { return paramValueServer_.lock(); }
    bool isRegistered() const { return isRegistered_; }
    // Takes the view out of the registry for every listed pair, when it is registered; the list
    // stays. A registration is never removed twice (the registry reports that as a logic error).
    void unregisterFromParamValueServer();

    // The view's main-queue work: a refresh from the manager's state, and the made and removed
    // announcements.
    virtual void refreshFromMidiControlManager() = 0;
    virtual void processAssignmentMade(const PlatformValue::Dictionary& made) = 0;
    virtual void processAssignmentRemoved(const PlatformValue::Dictionary& removed) = 0;
    // The learn views send no engine values.
    void sendValuesToEngine() {}

    // ParamValueContainerDelegate: a sync schedules the refresh on the main queue.
    void updateValuesFromEngine() override;
    void didUpdateValuesFromEngine() override {}
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override;

protected:
    // Lists the pairs afresh (first unregistering the old ones when registered) and registers.
    void registerFor(std::vector<ParamDef> pairs);
    // A "midiAssignmentMade" (made true) or "midiAssignmentRemoved" value: a dictionary goes to
    // the main queue and the answer is 8; anything else prints `wrongTypeLine` and answers 5.
    int64_t takeAssignmentAnnouncement(bool made, const ParamValue& value,
                                       const char* wrongTypeLine);

    // Answered for every value a learn view takes or ignores: it never claims one as its own.
    static constexpr int64_t kNotClaimed = 8;

private:
    std::weak_ptr<ParamValueServer> paramValueServer_;
    bool isRegistered_ = false;
    const std::string uuid_;
    mutable std::mutex paramDefsLock_;
    std::vector<ParamDef> paramDefs_;
};
