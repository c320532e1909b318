/*
 * Keeps window frames as strings by key behind one replaceable store. Both shared() and
 * setShared() go through the same static handle, which starts on the standard user defaults, so a
 * replacement takes effect at the next shared() call. A failed write is reported in a diagnostic
 * line, not to the caller.
 */
#include "FrameStore.h"

#include "Kit.h"
#include "UserDefaults.h"

namespace kit {
namespace {

std::shared_ptr<FrameStore> standardStore() {
    return std::make_shared<DefaultsFrameStore>(UserDefaults::standard());
}

std::shared_ptr<FrameStore>& installed() {
    static std::shared_ptr<FrameStore> store = standardStore();
    return store;
}

}  // namespace

std::optional<std::string> MemoryFrameStore::read(const std::string& key) const {
    const auto it = values_.find(key);
    return it != values_.end() ? std::optional<std::string>(it->second) : std::nullopt;
}

FrameStore& FrameStore::shared() {
    KIT_ASSERT_MAIN_THREAD();
    return *installed();
}

void FrameStore::setShared(std::shared_ptr<FrameStore> store) {
    KIT_ASSERT_MAIN_THREAD();
    // The previous store may be destroyed here, so a reference from an earlier shared() call must
    // not be kept across this.
    installed() = store ? std::move(store) : standardStore();
}

std::optional<std::string> DefaultsFrameStore::read(const std::string& key) const {
    return defaults_.stringForKey(key);
}

void DefaultsFrameStore::write(const std::string& key, const std::string& value) {
    if (defaults_.setString(key, value) != UserDefaults::Status::Ok) {
        debugLine("kit: the frame under \"" + key + "\" could not be written to the user defaults");
    }
}

}  // namespace kit
