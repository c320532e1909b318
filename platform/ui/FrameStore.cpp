#include "FrameStore.h"

#include "Kit.h"

namespace kit {
namespace {

std::shared_ptr<FrameStore>& installed() {
    static std::shared_ptr<FrameStore> store = std::make_shared<MemoryFrameStore>();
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
    installed() = store ? std::move(store) : std::make_shared<MemoryFrameStore>();
}

}  // namespace kit
