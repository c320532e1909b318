/*
 * Gives the learn views their registry membership and their hop to the main queue. registerFor()
 * publishes a list of pairs under the view's UUID; values may then arrive on any thread, and
 * updateValuesFromEngine() and takeAssignmentAnnouncement() turn them into main-queue tasks that
 * call the subclass hooks. The tasks hold the view weakly.
 */
#include "MidiLearnContainerView.h"

#include <cstdio>
#include <utility>

#include "ContainerUUID.h"
#include "Kit.h"
#include "MainQueue.h"

MidiLearnContainerView::MidiLearnContainerView()
    : paramValueServer_(ParamValueServer::sharedInstance()), uuid_(makeContainerUUID()) {}

MidiLearnContainerView::MidiLearnContainerView(kit::Rect frame)
    : kit::View(frame),
      paramValueServer_(ParamValueServer::sharedInstance()),
      uuid_(makeContainerUUID()) {}

MidiLearnContainerView::MidiLearnContainerView(kit::FromInterfaceFile tag)
    : kit::View(tag),
      paramValueServer_(ParamValueServer::sharedInstance()),
      uuid_(makeContainerUUID()) {}

std::vector<ParamValueContainerDelegate::ParamDef> MidiLearnContainerView::paramDefs() const {
    // Returns a copy under the lock, because the list may be replaced while another thread asks
    // for it.
    std::lock_guard lock(paramDefsLock_);
    return paramDefs_;
}

void MidiLearnContainerView::registerFor(std::vector<ParamDef> pairs) {
    // Comes before the list is replaced, so the old pairs are still listed while they are
    // withdrawn. The lock below is released before registering, since a call to paramDefs() from
    // there would block on the same mutex.
    unregisterFromParamValueServer();
    {
        std::lock_guard lock(paramDefsLock_);
        paramDefs_ = std::move(pairs);
    }
    isRegistered_ = true;
    const auto registry = paramValueServer_.lock();
    auto self = std::dynamic_pointer_cast<ParamValueContainerDelegate>(sharedSelf());
    if (registry && self) registry->registerContainer(self);
}

void MidiLearnContainerView::unregisterFromParamValueServer() {
    if (!isRegistered_) return;
    isRegistered_ = false;
    if (const auto registry = paramValueServer_.lock()) registry->unregisterContainer(*this);
}

void MidiLearnContainerView::updateValuesFromEngine() {
    kit::mainQueue().async([weak = weakSelf<MidiLearnContainerView>()] {
        if (auto self = weak.lock()) self->refreshFromMidiControlManager();
    });
}

int64_t MidiLearnContainerView::takeAssignmentAnnouncement(bool made, const ParamValue& value,
                                                           const char* wrongTypeLine) {
    const auto* dictionary = std::get_if<DictionaryParamValue>(&value);
    if (dictionary == nullptr) {
        std::printf("%s\n", wrongTypeLine);
        std::fflush(stdout);
        return ParamValueStatus::wrongType;
    }
    // The dictionary is captured by value, since the parameter is only a reference and may be gone
    // when the task runs.
    kit::mainQueue().async(
        [weak = weakSelf<MidiLearnContainerView>(), made, members = dictionary->value] {
            auto self = weak.lock();
            if (!self) return;
            if (made)
                self->processAssignmentMade(members);
            else
                self->processAssignmentRemoved(members);
        });
    return kNotClaimed;
}
