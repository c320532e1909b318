/*
 * Holds the registered pointers in file-local atomics. Each setter's release store pairs with the
 * getter's acquire load, so a thread that reads a pointer also sees what was written to the object
 * before registration.
 */
#include "ZqZeDorRegistrations.h"

#include <atomic>

namespace {

std::atomic<IZqEditorEngine*> gSharedEngine{nullptr};
std::atomic<ZqZeDorModelDefs*> gModelDefs{nullptr};

}  // namespace

namespace ZqZeDorRegistrations {

IZqEditorEngine* sharedEngine() {
    return gSharedEngine.load(std::memory_order_acquire);
}

void setSharedEngine(IZqEditorEngine* engine) {
    gSharedEngine.store(engine, std::memory_order_release);
}

ZqZeDorModelDefs* publishedModelDefs() {
    return gModelDefs.load(std::memory_order_acquire);
}

void publishModelDefs(ZqZeDorModelDefs* defs) {
    gModelDefs.store(defs, std::memory_order_release);
}

}  // namespace ZqZeDorRegistrations
