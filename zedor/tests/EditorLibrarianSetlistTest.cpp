/*
 * Tests how a setlist of presets is read from and written to a device, with a fake librarian
 * service and a fake device world in place of hardware. The fixtures watch one shared engine lock
 * from three sides: the service checks it at each transfer, the world at each conversion, and the
 * progress posts carry a record of it. A transfer passes when device traffic and posts happen with
 * the lock free and conversions happen with it held. Most tests are tables whose rows give a
 * setup, the result code, the slots or hooks touched and the exact progress posts. The last test
 * chains a read, a save to text, a load and a write, and compares the device bytes at both ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "DeviceWorld.h"
#include "EditorLibrarianSetlist.h"
#include "FakeLibrarianService.h"
#include "StreamBytes.h"
#include "TaggedValueCodec.h"

namespace {

// World and service both use this device and firmware by default, so a transfer passes the device
// check unless a case gives the setlist another device.
constexpr uint32_t kElectric = 0x240002;
constexpr uint32_t kFirmware = 0x01310000;
const ZqVariant kMeta{int32_t{2}};

// Whether anybody holds the recursive lock: only another thread can tell.
bool lockHeld(ZqMutex& mutex) {
    // A plain bool is enough: the probe thread writes it and the caller reads it only after join,
    // which orders the two.
    bool taken = false;
    std::thread probe([&] {
        taken = mutex.tryLock();
        if (taken) {
            // The probe must give the lock back itself, since a mutex has to be released by the
            // thread that took it; otherwise the engine would stay locked for the rest of the
            // test.
            mutex.unlock();
        }
    });
    probe.join();
    return !taken;
}

// A librarian service that notes the slot of every read and whether the engine's lock was held
// at each read and write.
class ProbedService : public FakeLibrarianService {
public:
    // Holds the lock by reference, so the world that owns the engine has to outlive the service.
    // The tests declare the world first for that reason.
    ProbedService(ZqMutex& lock, uint32_t slots, uint32_t device = kElectric)
        : FakeLibrarianService(device, kFirmware, slots), lock_(lock) {}

    int32_t readObject(uint32_t index, ZqBuffer& out) override {
        // Noted before the call is passed on, so a read that the fake then fails still counts as
        // attempted.
        reads.push_back(index);
        // The flag is sticky: one transfer under the lock keeps it true whatever later transfers
        // do, so a single check at the end of a test covers them all.
        lockedAtTransfer |= lockHeld(lock_);
        return FakeLibrarianService::readObject(index, out);
    }
    int32_t writeObject(const ZqBuffer& data, uint32_t index) override {
        lockedAtTransfer |= lockHeld(lock_);
        return FakeLibrarianService::writeObject(data, index);
    }

    std::vector<uint32_t> reads;
    bool lockedAtTransfer = false;

private:
    ZqMutex& lock_;
};

// The device world with an active edit buffer, and a record of the lock at each conversion.
class TransferWorld : public DeviceWorld {
public:
    TransferWorld() : DeviceWorld(kElectric, DeviceWorldOptions().atVersion(kFirmware)) {
        engine.hasEditBuffer = true;
        engine.context = context;
        // The hook captures this, so a world must stay where it was built. It counts conversions
        // made without the lock, the reverse of the service's flag, because a conversion needs the
        // lock held.
        utils.onConversion = [this] { conversionsUnlocked += lockHeld(engine.lock()) ? 0 : 1; };
    }

    // The stream of the default preset named after a slot, tone identity 0.
    std::vector<uint8_t> slotStream(int slot) {
        auto preset = defaultPreset();
        preset->setParamValue(kMeta, ZqVariant("name"), ZqVariant(("Slot " + std::to_string(slot)).c_str()));
        preset->setParamValue(kMeta, ZqVariant("tnid"), ZqVariant(int32_t{0}));
        // Gain follows the slot as well, so two slots differ in a parameter and not just in name,
        // and a stream that lands in the wrong slot shows up.
        preset->setParam(ZqVariant("QorGroupAmp"), ZqVariant("Gain"), ZqVariant(static_cast<float>(slot)), 0);
        ZqBuffer out;
        // A non-fatal check, because gtest's ASSERT macros return without a value and so cannot be
        // used in a function that returns one.
        EXPECT_EQ(preset->toDeviceData(&context, &out, nullptr), 0);
        return bytesOf(out);
    }

    // Call it before the transfer under test: building the streams converts presets outside any
    // transfer, and the reset at the end would also wipe a count worth checking.
    void fillDevice(FakeLibrarianService& service, uint32_t slots) {
        for (uint32_t i = 0; i < slots; ++i) {
            service.setObject(i, slotStream(static_cast<int>(i)));
        }
        // Only the transfer's own conversions count.
        conversionsUnlocked = 0;
    }

    // A setlist of n default presets (null where a position is to be empty).
    void fillSetlist(EditorLibrarianSetlist& setlist, const std::vector<bool>& positions) {
        ZqVariant presets(kVarArray);
        for (size_t i = 0; i < positions.size(); ++i) {
            if (!positions[i]) {
                // A null entry keeps the later presets at their own index: {true, false, true,
                // true} gives "Pos 0", null, "Pos 2" and "Pos 3", and the count checked below is
                // 4, not 3.
                presets.array()->append(ZqVariant());
                continue;
            }
            auto preset = defaultPreset();
            preset->setParamValue(kMeta, ZqVariant("name"), ZqVariant(("Pos " + std::to_string(i)).c_str()));
            ZqVariant tree;
            preset->toVariant(tree);
            presets.array()->append(tree);
        }
        ZqVariant data(kVarDictionary);
        data["presets"] = presets;
        ZqVariant none;
        setlist.fromVariant(data, ZqVariant(), none);
        // A failure here leaves only this helper, not the calling test, which then runs on with
        // the wrong setlist.
        ASSERT_EQ(setlist.getPresetCount(), positions.size());
    }

    // "progress" of every post, as "i0" for an int32 and "u20" for a uint32; and no post may be
    // made under the lock.
    std::vector<std::string> progressPosts() {
        std::vector<std::string> out;
        for (const auto& post : engine.posts) {
            EXPECT_EQ(post.name, "ZeDor_TaskProgress");
            EXPECT_FALSE(post.lockHeld);
            const ZqVariant& progress = post.payload.get("progress");
            // The type is part of the expectation: the opening post carries an int32 and the later
            // ones a uint32. Any other type becomes '?' and fails the comparison.
            const char kind = progress.type() == kVarInt32 ? 'i' : progress.type() == kVarUInt32 ? 'u' : '?';
            out.push_back(kind + std::to_string(progress.toUInt32()));
            // Write tests see "get_setlist" too, since they start from the same taskPayload; the
            // check shows that a transfer leaves the caller's task name alone.
            EXPECT_EQ(std::string(post.payload.get("task").string()->text()), "get_setlist");
        }
        return out;
    }

    int conversionsUnlocked = 0;
};

ZqVariant taskPayload() {
    ZqVariant payload(kVarDictionary);
    payload["task"] = ZqVariant("get_setlist");
    payload["status"] = ZqVariant(int32_t{0});
    // Starts as a uint32, while the first post is expected as "i0", so the transfer has to set the
    // value itself before posting.
    payload["progress"] = ZqVariant(uint32_t{0});
    payload["progress_total"] = ZqVariant(uint32_t{0});
    return payload;
}

using Posts = std::vector<std::string>;

// 7/10 is 0.699999988 in single precision: 69, not 70.
TEST(EditorLibrarianSetlist, progressIsTruncatedFromASinglePrecisionQuotient) {
    const struct {
        uint32_t done;
        uint32_t total;
        uint32_t percent;
    } cases[] = {{1, 5, 20}, {5, 5, 100}, {1, 3, 33}, {2, 3, 66}, {3, 3, 100}, {5, 6, 83}, {7, 10, 69}};
    for (const auto& c : cases) {
        EXPECT_EQ(EditorLibrarianSetlist::progressOf(c.done, c.total), c.percent) << c.done << "/" << c.total;
    }
}

TEST(EditorLibrarianSetlist, readsEverySlotUnderTheLockAndPostsWithoutIt) {
    TransferWorld world;
    ProbedService service(world.engine.lock(), 5);
    world.fillDevice(service, 5);
    // Starts without a device, so the id and version checked below can only have come from the
    // service.
    EditorLibrarianSetlist setlist(&world.engine, 0xFFFFFFFF, 0);
    ZqVariant payload = taskPayload();
    EXPECT_EQ(setlist.readFromDevice(&service, payload), 0);
    EXPECT_EQ(world.progressPosts(), (Posts{"i0", "u20", "u40", "u60", "u80", "u100"}));
    EXPECT_EQ(setlist.getName(), "Marlok IV Setlist");
    EXPECT_EQ(setlist.getDeviceId(), kElectric);
    EXPECT_EQ(setlist.getDeviceVersion(), kFirmware);
    ASSERT_EQ(setlist.getPresetCount(), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(std::string(setlist.getPreset(i)->getInfoParam(kMeta, ZqVariant("name")).string()->text()),
                  "Slot " + std::to_string(i));
        EXPECT_FALSE(setlist.getPreset(i)->isModified());
    }
    EXPECT_EQ(service.reads, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(service.lockedAtTransfer);
    EXPECT_EQ(world.conversionsUnlocked, 0);
}

// A failed read must leave the held setlist as it was, whatever had already arrived. The posts
// also fix the order of the checks: a null service is refused before the first post, while a
// service that is not ready or a missing edit buffer is found after "i0".
TEST(EditorLibrarianSetlist, readFailures) {
    const struct {
        const char* what;
        bool service;
        bool ready;
        bool editBuffer;
        // -1 makes no slot fail. With 2, slots 0 and 1 succeed and post 1/5 and 2/5, and the
        // failing slot posts nothing.
        int64_t failingSlot;
        int32_t result;
        Posts posts;
    } cases[] = {
        {"the third slot fails", true, true, true, 2, -8200, {"i0", "u20", "u40"}},
        {"no service", false, true, true, -1, -8207, {}},
        {"no edit buffer, no context", true, true, false, -1, -8500, {"i0"}},
        {"a service that is not ready", true, false, true, -1, -8207, {"i0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TransferWorld world;
        world.engine.hasEditBuffer = c.editBuffer;
        ProbedService service(world.engine.lock(), 5);
        world.fillDevice(service, 5);
        // Set only after the device is filled, so the fault touches the transfer and not the
        // setup.
        service.failingSlot = c.failingSlot;
        service.ready = c.ready;
        // Version 3 differs from the service's firmware, so a read that stored the device details
        // before it had succeeded would be caught below.
        EditorLibrarianSetlist setlist(&world.engine, 0x240002, 3);
        world.fillSetlist(setlist, {true, true});
        setlist.setName("Held");
        ZqVariant payload = taskPayload();
        EXPECT_EQ(setlist.readFromDevice(c.service ? &service : nullptr, payload), c.result);
        EXPECT_EQ(world.progressPosts(), c.posts);
        EXPECT_EQ(setlist.getName(), "Held");
        EXPECT_EQ(setlist.getPresetCount(), 2u);
        EXPECT_EQ(setlist.getDeviceId(), 0x240002u);
        EXPECT_EQ(setlist.getDeviceVersion(), 3u);
    }
}

// Progress counts positions, empty ones included, but an empty position makes no post of its own.
// With {true, false, true, true} the total is 4, so the posts are 1/4, 3/4 and 4/4: 25, 75, 100.
// With seven presets on five slots the total is 5, the number that fits.
TEST(EditorLibrarianSetlist, writes) {
    const struct {
        const char* what;
        std::vector<bool> positions;
        uint32_t setlistDevice;
        // The device index to step over, or -1 for none. Presets behind it shift by one: with 2
        // reserved, the third preset goes to index 3.
        int32_t reserved;
        bool service;
        bool editBuffer;
        int32_t result;
        std::vector<uint32_t> slots;  // written, in order
        Posts posts;
    } cases[] = {
        {"three presets onto five slots", {true, true, true}, kElectric, -1, true, true, 0, {0, 1, 2},
         {"i0", "u33", "u66", "u100"}},
        // Presets left out for want of slots make the write fail once the others are written;
        // empty positions are skipped wherever they stand and never do.
        {"seven presets onto five slots", std::vector<bool>(7, true), kElectric, -1, true, true, -8319,
         {0, 1, 2, 3, 4}, {"i0", "u20", "u40", "u60", "u80", "u100"}},
        {"device 0 goes anywhere", {true}, 0, -1, true, true, 0, {0}, {"i0", "u100"}},
        {"another device", {true}, 0x240001, -1, true, true, -8309, {}, {}},
        {"a second empty position", {true, false, true, true}, kElectric, -1, true, true, 0, {0, 2, 3},
         {"i0", "u25", "u75", "u100"}},
        {"an empty first position", {false, true, true}, kElectric, -1, true, true, 0, {1, 2},
         {"i0", "u66", "u100"}},
        {"only empty positions", {false, false}, kElectric, -1, true, true, -1, {}, {"i0"}},
        {"a reserved index", std::vector<bool>(5, true), kElectric, 2, true, true, 0, {0, 1, 3, 4, 5},
         {"i0", "u20", "u40", "u60", "u80", "u100"}},
        {"no service", {true}, kElectric, -1, false, true, -8207, {}, {}},
        {"no context", {true, true}, kElectric, -1, true, false, -8500, {}, {"i0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TransferWorld world;
        world.utils.reservedIndex = c.reserved;
        world.engine.hasEditBuffer = c.editBuffer;
        // One slot more when an index is reserved, so that five presets still fit.
        ProbedService service(world.engine.lock(), c.reserved >= 0 ? 6 : 5);
        // Loaded without a device, so the presets keep their files' device; then the setlist's.
        EditorLibrarianSetlist setlist(&world.engine, 0xFFFFFFFF, 0);
        world.fillSetlist(setlist, c.positions);
        setlist.setDevice(c.setlistDevice, 0);
        ZqVariant payload = taskPayload();
        EXPECT_EQ(setlist.writeToDevice(c.service ? &service : nullptr, payload), c.result);
        std::vector<uint32_t> slots;
        for (const auto& write : service.writes) {
            slots.push_back(write.index);
        }
        EXPECT_EQ(slots, c.slots);
        EXPECT_EQ(world.progressPosts(), c.posts);
        EXPECT_FALSE(service.lockedAtTransfer);
        EXPECT_EQ(world.conversionsUnlocked, 0);
    }
}

// The device's own code comes back unchanged. Slot 2 would have succeeded and been recorded, so a
// single write shows that it was not tried; the failing slot makes no post either.
TEST(EditorLibrarianSetlist, aWriteStopsAtTheFirstFailingSlot) {
    TransferWorld world;
    ProbedService service(world.engine.lock(), 5);
    service.failingSlot = 1;
    service.failure = -8210;
    EditorLibrarianSetlist setlist(&world.engine, kElectric, 0);
    world.fillSetlist(setlist, {true, true, true});
    ZqVariant payload = taskPayload();
    EXPECT_EQ(setlist.writeToDevice(&service, payload), -8210);
    ASSERT_EQ(service.writes.size(), 1u);
    EXPECT_EQ(service.writes[0].index, 0u) << "slot 0 stays written";
    EXPECT_EQ(world.progressPosts(), (Posts{"i0", "u33"}));
}

TEST(EditorLibrarianSetlist, aReadWithAReservedIndexSkipsIt) {
    TransferWorld world;
    world.utils.reservedIndex = 2;
    ProbedService service(world.engine.lock(), 6);
    world.fillDevice(service, 6);
    EditorLibrarianSetlist setlist(&world.engine, 0xFFFFFFFF, 0);
    ZqVariant payload = taskPayload();
    EXPECT_EQ(setlist.readFromDevice(&service, payload), 0);
    EXPECT_EQ(service.reads, (std::vector<uint32_t>{0, 1, 3, 4, 5}));
    // The total here is all six indices, while the reserved one is never counted as done: 1/6 to
    // 5/6 give 16, 33, 50, 66 and 83, and no 100 follows. The write with a reserved index counts
    // its five presets instead and does reach 100.
    EXPECT_EQ(world.progressPosts(), (Posts{"i0", "u16", "u33", "u50", "u66", "u83"}));
    EXPECT_EQ(setlist.getPresetCount(), 5u);
}

// With hookPath set, slots go through the utilities' hooks and the service sees no traffic. The
// two directions differ when begin fails: a read still calls its end hook, a write does not. Once
// begin has succeeded, the end hook runs even after a failing slot, and that slot's code is the
// result.
TEST(EditorLibrarianSetlist, transferHooksOfAFamilyWithoutObjectTransfer) {
    using Calls = std::vector<std::string>;
    const struct {
        const char* what;
        bool write;
        int32_t begin;
        int32_t end;
        // 0xFFFFFFFF matches none of the slots used here, so no slot fails.
        uint32_t failingIndex;
        int32_t result;
        Calls calls;
        Posts posts;
    } cases[] = {
        {"a read", false, 0, 0, 0xFFFFFFFF, 0,
         {"beginRead", "read 0", "read 1", "read 2", "read 3", "read 4", "endRead"},
         {"i0", "u20", "u40", "u60", "u80", "u100"}},
        {"a read whose begin fails", false, -5, 0, 0xFFFFFFFF, -5, {"beginRead", "endRead"}, {"i0"}},
        {"a read whose end fails", false, 0, -6, 0xFFFFFFFF, -6,
         {"beginRead", "read 0", "read 1", "read 2", "read 3", "read 4", "endRead"},
         {"i0", "u20", "u40", "u60", "u80", "u100"}},
        {"a read whose second slot fails", false, 0, 0, 1, -8210,
         {"beginRead", "read 0", "read 1", "endRead"}, {"i0", "u20"}},
        {"a write", true, 0, 0, 0xFFFFFFFF, 0, {"beginWrite", "write 0", "write 1", "endWrite"},
         {"i0", "u50", "u100"}},
        {"a write whose begin fails", true, -5, 0, 0xFFFFFFFF, -5, {"beginWrite"}, {"i0"}},
        {"a write whose end fails", true, 0, -6, 0xFFFFFFFF, -6,
         {"beginWrite", "write 0", "write 1", "endWrite"}, {"i0", "u50", "u100"}},
        {"a write whose first slot fails", true, 0, 0, 0, -8210, {"beginWrite", "write 0", "endWrite"},
         {"i0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TransferWorld world;
        world.utils.hookPath = true;
        world.utils.beginResult = c.begin;
        world.utils.endResult = c.end;
        world.utils.failingIndex = c.failingIndex;
        world.utils.setDeviceVersion(9);
        ProbedService service(world.engine.lock(), 5);
        EditorLibrarianSetlist setlist(&world.engine, 0xFFFFFFFF, 0);
        world.fillSetlist(setlist, {true, true});
        // Device 0 is accepted by any target, so the write cases get past the device check.
        setlist.setDevice(0, 0);
        setlist.setName("Held");
        ZqVariant payload = taskPayload();
        EXPECT_EQ(c.write ? setlist.writeToDevice(&service, payload)
                          : setlist.readFromDevice(&service, payload),
                  c.result);
        EXPECT_EQ(world.utils.hookCalls, c.calls);
        EXPECT_EQ(world.progressPosts(), c.posts);
        EXPECT_TRUE(service.reads.empty());
        EXPECT_TRUE(service.writes.empty());
        if (!c.write && c.result == 0) {
            EXPECT_EQ(setlist.getName(), "Marlok IV Setlist");
            EXPECT_EQ(setlist.getDeviceId(), kElectric) << "the utilities' device";
            EXPECT_EQ(setlist.getDeviceVersion(), 9u);
            ASSERT_EQ(setlist.getPresetCount(), 5u);
            // Five presets named by the hooks replace the two held ones, which shows that the
            // whole content was exchanged.
            EXPECT_EQ(std::string(setlist.getPreset(4)->getInfoParam(kMeta, ZqVariant("name")).string()->text()),
                      "Hooked 4");
        } else if (!c.write) {
            // This covers a failing end hook too: all five slots were read and "u100" was posted,
            // yet the setlist keeps its old content.
            EXPECT_EQ(setlist.getName(), "Held");
            EXPECT_EQ(setlist.getPresetCount(), 2u);
        }
    }
}

// Compares streams by content without regard to order. Sorting keeps duplicates, so a parameter
// lost or written twice still makes two streams differ.
std::vector<std::string> sortedEvents(const std::vector<uint8_t>& stream) {
    RecordingDelegate recorder;
    TaggedValueCodec codec(256);
    codec.parse(&recorder, stream.data(), stream.size());
    std::sort(recorder.events.begin(), recorder.events.end());
    return recorder.events;
}

TEST(EditorLibrarianSetlist, deviceToFileToDeviceGivesTheSameBytes) {
    TransferWorld world;
    ProbedService first(world.engine.lock(), 5);
    world.fillDevice(first, 5);
    // A stream in another order than a file keeps: FX1's parameters written in reverse.
    auto reordered = world.defaultPreset();
    reordered->setParamValue(kMeta, ZqVariant("tnid"), ZqVariant(int32_t{0}));
    // The group is emptied first, so the loop below decides the order in which its parameters are
    // added.
    reordered->clearGroup(0, ZqVariant("QorGroupFX1Compressor"), ZqZeDorPresetV5::kKeepGroup);
    const struct {
        const char* key;
        ZqVariant value;
    } fx1[] = {{"@asset", ZqVariant("ZqCompSqueeze")}, {"@enabled", ZqVariant(true)},
               {"Threshold", ZqVariant(-20.0f)}, {"Ratio", ZqVariant(4.0f)}, {"Attack", ZqVariant(int32_t{10})}};
    for (const auto& param : fx1) {
        reordered->setParam(ZqVariant("QorGroupFX1Compressor"), ZqVariant(param.key), param.value, 1);
    }
    ZqBuffer reorderedStream;
    ASSERT_EQ(reordered->toDeviceData(&world.context, &reorderedStream, nullptr), 0);
    // Replaces what fillDevice put in slot 4, so it has to come after that call.
    first.setObject(4, bytesOf(reorderedStream));

    // "get_setlist", saved compressed.
    EditorLibrarianSetlist got(&world.engine, 0xFFFFFFFF, 0);
    ZqVariant payload = taskPayload();
    ASSERT_EQ(got.readFromDevice(&first, payload), 0);
    ZqBuffer text;
    ZqVariant none;
    ASSERT_EQ(got.saveToText(text, none, true), 0);

    // "put_setlist" onto a second device of the same model.
    ProbedService second(world.engine.lock(), 5);
    // Takes the second device's id and version, so the write passes the device check.
    EditorLibrarianSetlist put(&world.engine, second.deviceId(), second.firmwareVersion());
    ASSERT_EQ(put.loadFromText(text, none), 0);
    ASSERT_EQ(put.writeToDevice(&second, payload), 0);
    ASSERT_EQ(second.writes.size(), 5u);
    // Slots 0 to 3 must match byte for byte. Their streams are built afresh, which works because
    // slotStream depends only on the slot number.
    for (uint32_t slot = 0; slot < 4; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(second.writes[slot].index, slot);
        EXPECT_EQ(second.writes[slot].bytes, world.slotStream(static_cast<int>(slot)));
    }
    const std::vector<uint8_t> original = bytesOf(reorderedStream);
    // Guards the test itself: if the bytes were equal here, the stream would not have been
    // reordered, and the sorted comparison below would prove nothing extra.
    EXPECT_NE(second.writes[4].bytes, original) << "the file put the parameters in key order";
    EXPECT_EQ(sortedEvents(second.writes[4].bytes), sortedEvents(original));
}

}  // namespace
