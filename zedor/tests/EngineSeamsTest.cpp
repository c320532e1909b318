/*
 * Checks the registration guard and the two fakes: nested guards must put back what they replaced,
 * the engine must log each post with the lock state at that moment, and the librarian service must
 * return the codes it was configured with. Each test builds its own fakes, but the registrations
 * are reached through static calls, so a guard has to be gone before the engine it registered.
 */
#include <gtest/gtest.h>

#include "FakeEditorEngine.h"
#include "FakeLibrarianService.h"
#include "RegistrationGuard.h"
#include "ZqZeDorModelDefs.h"

namespace {

TEST(EngineSeams, registrationsAreSetForAScopeAndPutBack) {
    EXPECT_EQ(ZqZeDorRegistrations::sharedEngine(), nullptr);
    EXPECT_EQ(ZqZeDorRegistrations::publishedModelDefs(), nullptr);
    FakeEditorEngine outer;
    ZqZeDorModelDefs* defs = ZqZeDorModelDefs::acquire();
    {
        RegistrationGuard first(&outer, defs);
        // Declared before the second guard, so it is destroyed after it and the registration never
        // points at a dead engine.
        FakeEditorEngine inner;
        {
            RegistrationGuard second(&inner);
            EXPECT_EQ(ZqZeDorRegistrations::sharedEngine(), &inner);
            // A guard given only an engine hides the outer model definitions as well, instead of
            // leaving them visible.
            EXPECT_EQ(ZqZeDorRegistrations::publishedModelDefs(), nullptr);
        }
        EXPECT_EQ(ZqZeDorRegistrations::sharedEngine(), &outer);
        EXPECT_EQ(ZqZeDorRegistrations::publishedModelDefs(), defs);
    }
    EXPECT_EQ(ZqZeDorRegistrations::sharedEngine(), nullptr);
    ZqZeDorModelDefs::release();
}

TEST(EngineSeams, theFakeEngineRecordsPostsAndWhetherItsLockWasHeld) {
    FakeEditorEngine engine;
    ZqVariant payload(kVarDictionary);
    payload["status"] = ZqVariant(int32_t{0});
    engine.post("ZeDor_TaskProgress", payload);
    engine.lock().lock();
    // Changing the payload after the first post shows whether the log shares it: posts[0] must
    // still read 0.
    payload["status"] = ZqVariant(int32_t{2});
    engine.post("ZeDor_TaskProgress", payload);
    engine.lock().unlock();
    ASSERT_EQ(engine.posts.size(), 2u);
    EXPECT_FALSE(engine.posts[0].lockHeld);
    EXPECT_TRUE(engine.posts[1].lockHeld);
    EXPECT_EQ(engine.posts[0].payload.get("status").toInt32(), 0) << "each post keeps its copy";
    EXPECT_EQ(engine.activeDeviceDataContext(), nullptr);
}

TEST(EngineSeams, theFakeLibrarianServiceFailsAsConfigured) {
    FakeLibrarianService service(0x240002, 0x0131006B, 3);
    ZqBuffer bytes;
    const uint8_t one = 1;
    bytes.append(&one, 1);
    service.failingSlot = 1;
    service.failure = -8201;
    EXPECT_EQ(service.writeObject(bytes, 0), 0);
    EXPECT_EQ(service.writeObject(bytes, 1), -8201);
    // The empty buffer is refused before slot 2 is touched, which is why reading slot 2 below
    // gives -8210.
    EXPECT_EQ(service.writeObject(ZqBuffer(), 2), FakeLibrarianService::kEmptyBuffer);
    ZqBuffer read;
    EXPECT_EQ(service.readObject(0, read), 0);
    EXPECT_EQ(read.length(), 1u);
    EXPECT_EQ(service.readObject(2, read), -8210);
    service.ready = false;
    EXPECT_EQ(service.getPresetCount(), 0u);
    EXPECT_EQ(service.readObject(0, read), FakeLibrarianService::kNotReady);
    ASSERT_EQ(service.writes.size(), 1u);
    EXPECT_EQ(service.writes[0].index, 0u);
}

}  // namespace
