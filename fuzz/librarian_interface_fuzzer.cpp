// What the librarian control interface (engine/LibrarianDeviceControlInterface.h) makes of the
// vezurozer's replies: the name text of a preset, of an impulse response (its own reply or its
// descriptor's name) and of an object's information, the object whose 12-byte prefix it takes
// off, and the impulse response it reads whole or reassembles from 64 chunks whose 4-byte words
// come last first.
//
// Set-up, once per process: a simulated vezurozer on the virtual MIDI service (under a name of
// its own), the host's SysEx port bound to it, the fragment multiplexor over that port and the
// librarian channel's strict client port, as the device library builds them; the interface over
// that port, opened with the simulator's symbol table and handshaken through the real channel:
// the simulator's librarian channel is answered by this target, which gives the version and the
// preset count (8 slots) and then, for each frame of an input, the input's reply. The family's
// utilities, with 4 impulse-response slots, are the engine's only while an input runs, and the
// waits for the device's replies keep their full length (a loaded machine's late reply is not a
// lost one). A reply that ends the connection (one longer than its room, or of a foreign type)
// ends the input; the interface is then made again once the device's bytes have all arrived.
//
// Input: operations {u8 kind; u8 slot choice; the replies to the frames it sends} (kinds 0xF0 to
// 0xF7, modulo 3: an object write, an impulse-response write or a rename, its slot choice then
// {u8 step: modulo 3 a byte short of the limit, at it or a byte past it; bit 2 the words
// reversed}), or {u8 kind 0xF8 to 0xFF; u32 count, big-endian}: the device connected again reporting that slot count (an input starts with 8);
// slot choices are the current preset, one of the first ten, one next to
// the slot count or a large one; a reply is
// {u8 control; u8 count; count bytes} and, when control bit 3 is set, {u16 length; u8 fill}: its
// payload is the count bytes (cut to the length), then fill + i at each later offset i up to the
// length (at most 8400 bytes). Control bits 5-7 all set: message type 2 instead of 1; bits 0-1 n:
// a type-0 message of (n - 1) * 5 bytes before the reply.
//
// Properties, against a model of the reply layouts: each operation sends exactly the frames its
// command gives (none for a slot out of range, an object past 4096 bytes, an impulse response
// past 8192 or a name past 32: -2); a reply longer than its room fails the
// operation with -1 and the receive thread reports -19 (a foreign type: -4); a reply shorter
// than the command requires or with a negative status fails it with -1; a name longer than its
// limit gives -19, one longer than the bytes its reply carries -1; otherwise the name is the
// reply's bytes up to the first NUL within its length, the object is the image after
// its prefix (nothing for an image not longer than the prefix), the impulse response is the
// reply's 8192 bytes (whole) or the chunks' words reversed into place, and the descriptor the
// reply's 68 bytes; a failed operation leaves its name, object and impulse-response outputs as
// they were.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FuzzMidi.h"
#include "FuzzSupport.h"
#include "LibrarianDeviceControlInterface.h"
#include "QorEditorLibUtils.h"
#include "QorSimulator.h"
#include "VirtualMidiService.h"
#include "ZqBuffer.h"
#include "ZqDeviceLibMode.h"
#include "ZqEngineReach.h"
#include "ZqEngineResult.h"
#include "ZqMultiplexedClientMsgPort.h"
#include "ZqString.h"
#include "ZqSystemMidiMsgPort.h"
#include "ZqTime.h"
#include "ZqZorbelMidiMsgPortMultiplexor.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Interface = LibrarianDeviceControlInterface;
using Channel = LibrarianDeviceController;

constexpr char kDeviceName[] = "Qor Fuzz Librarian Replies";
constexpr uint32_t kSlots = 8;  // the slot count the device reports until an input changes it
constexpr uint32_t kImpulseSlots = 4;
constexpr uint32_t kVersionWord = 0x0131006B;
constexpr unsigned kLibrarianChannel = QorSimulator::kLibrarianChannel;
constexpr unsigned kMarkerChannel = 4;
constexpr size_t kMaxReplyLength = 8400;
constexpr int kMaxOperations = 12;
constexpr uint32_t kChunks = 64;
constexpr uint32_t kStatusSize = 4;
const Bytes kMarker = {'s', 'e', 't', 't', 'l', 'e', 'd'};

uint32_t wordOf(const Bytes& bytes, size_t offset) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4 && offset + k < bytes.size(); ++k) {
        word |= uint32_t{bytes[offset + k]} << (8 * k);
    }
    return word;
}

void putWord(Bytes& out, uint32_t value) {
    for (int k = 0; k < 4; ++k) {
        out.push_back(static_cast<uint8_t>(value >> (8 * k)));
    }
}

Bytes words(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t value : values) {
        putWord(out, value);
    }
    return out;
}

// count bytes of data from offset, zeros past its end (the channel's reply buffers start zeroed).
Bytes slice(const Bytes& data, size_t offset, size_t count) {
    Bytes out(count, 0);
    for (size_t i = 0; i < count && offset + i < data.size(); ++i) {
        out[i] = data[offset + i];
    }
    return out;
}

// A name's text: the bytes up to the first NUL.
std::string textOf(const Bytes& bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    return std::string(bytes.begin(), end);
}

// The family's utilities of a device with impulse-response slots.
class ImpulseSlotUtils : public QorEditorLibUtils {
public:
    uint32_t getImpulseResponseSlotCount(uint32_t, ZqBuffer*, ImpulseResponseFormat*,
                                         uint32_t) const override {
        return kImpulseSlots;
    }
};

// One reply of the device, and the messages that carry it.
struct Reply {
    uint32_t type = Channel::kMessageReply;
    int nothing = 0;  // 0: no type-0 message before it; n: one of (n - 1) * 5 bytes
    Bytes payload;

    Bytes stream() const {
        Bytes bytes;
        if (nothing != 0) {
            const uint32_t length = static_cast<uint32_t>(nothing - 1) * 5;
            putWord(bytes, Channel::kMessageNothing);
            putWord(bytes, length);
            bytes.insert(bytes.end(), length, 0xEE);
        }
        putWord(bytes, type);
        putWord(bytes, static_cast<uint32_t>(payload.size()));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    }
};

Reply readReply(zqfuzz::ByteReader& input) {
    Reply reply;
    const uint8_t control = input.byte();
    if ((control & 0xE0) == 0xE0) {
        reply.type = 2;
    }
    reply.nothing = control & 3;
    reply.payload = input.bytes(input.byte());
    if ((control & 0x08) != 0) {
        const size_t length = input.u16() % (kMaxReplyLength + 1);
        const uint8_t fill = input.byte();
        reply.payload.resize(std::min(reply.payload.size(), length));
        for (size_t i = reply.payload.size(); i < length; ++i) {
            reply.payload.push_back(static_cast<uint8_t>(fill + i));
        }
    }
    return reply;
}

// How the channel takes a reply to a command with a status word: the room after the status and
// the bytes the reply must carry after it.
enum class Taken { kFatal, kFailed, kTaken };

Taken modelReply(const Reply& reply, size_t room, size_t required, int32_t* receiveCode) {
    if (reply.type != Channel::kMessageReply) {
        *receiveCode = kZqChannelUnknownMessage;
        return Taken::kFatal;
    }
    const size_t length = reply.payload.size();
    if (length > room + kStatusSize) {
        *receiveCode = kZqChannelNoRoom;
        return Taken::kFatal;
    }
    if (length < required + kStatusSize || static_cast<int32_t>(wordOf(reply.payload, 0)) < 0) {
        return Taken::kFailed;
    }
    return Taken::kTaken;
}

// The device's side of the librarian channel: cuts the host's bytes into frames, keeps them and
// answers each with the next scripted reply, or the handshake's version and preset count. Runs
// on the simulator's worker thread.
class Device {
public:
    explicit Device(QorSimulator* sim) : sim_(sim) {}

    // The slot count the handshake reports.
    std::atomic<uint32_t> slots{kSlots};

    void onBytes(const Bytes& data) {
        std::lock_guard<std::mutex> guard(lock_);
        stream_.insert(stream_.end(), data.begin(), data.end());
        for (;;) {
            if (stream_.size() < 8) {
                return;
            }
            const size_t whole = 8 + size_t{wordOf(stream_, 4)};
            if (stream_.size() < whole) {
                return;
            }
            Bytes frame(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(whole));
            stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(whole));
            const uint32_t command = wordOf(frame, 0);
            frames_.push_back(std::move(frame));
            if (!script_.empty()) {
                sim_->writeChannel(kLibrarianChannel, script_.front().stream());
                script_.pop_front();
            } else if (command == 1 || command == 5) {
                Reply reply;
                reply.payload = words({command == 1 ? kVersionWord : slots.load()});
                sim_->writeChannel(kLibrarianChannel, reply.stream());
            }
        }
    }

    void script(std::deque<Reply> replies) {
        std::lock_guard<std::mutex> guard(lock_);
        script_ = std::move(replies);
    }
    // The frames received since the last call; the replies not used are dropped.
    std::vector<Bytes> take() {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<Bytes> taken;
        taken.swap(frames_);
        script_.clear();
        return taken;
    }
    bool partial() {
        std::lock_guard<std::mutex> guard(lock_);
        return !stream_.empty();
    }

private:
    QorSimulator* const sim_;
    std::mutex lock_;
    Bytes stream_;
    std::deque<Reply> script_;
    std::vector<Bytes> frames_;
};

// The engine's reach and full-length reply waits for a scope; afterwards the reply waits follow
// the process's time scale again, as no other target sets them apart.
class InputScope {
public:
    explicit InputScope(DeviceSpecificEditorLibUtils* utilities) {
        ZqEngineReach::set(nullptr, utilities);
        ZqSetReplyTimeScale(1.0);
    }
    ~InputScope() {
        ZqSetReplyTimeScale(-1.0);
        ZqEngineReach::set(nullptr, nullptr);
    }
    InputScope(const InputScope&) = delete;
    InputScope& operator=(const InputScope&) = delete;
};

struct World {
    ImpulseSlotUtils utilities;
    std::unique_ptr<QorSimulator> sim;
    std::unique_ptr<Device> device;
    std::unique_ptr<ZqSystemMidiMsgPort> sysEx;
    // Never destroyed: the receive thread runs until the process ends.
    ZqZorbelMidiMsgPortMultiplexor* multiplexor = nullptr;
    ZqMultiplexedClientMsgPort* librarian = nullptr;
    ZqMultiplexedClientMsgPort* marker = nullptr;
    std::unique_ptr<Interface> interface;
    Bytes table;

    std::mutex statusLock;
    std::condition_variable statusChanged;
    int32_t receiveFailure = 0;
    int32_t handshake = 1;

    bool built = false;

    World() {
        InputScope scope(&utilities);
        // No target reads back what the process's MIDI service carried: its copies of the host's
        // messages would only grow, and an input that leaves one behind makes libFuzzer look for
        // leaks after it, which costs far more than the input.
        zqfuzz::virtualMidi()->setKeepsSentMessages(false);
        sim = std::make_unique<QorSimulator>(zqfuzz::virtualMidi(),
                                             QorSimulator::Model::Qor30ZrWireless);
        QorSimulator::Faults faults;
        faults.presentedName = kDeviceName;
        sim->setFaults(faults);
        sim->setKeepsLogs(false);
        sim->setFragmentIntervalMs(0);
        table = sim->symbolTableImage();
        device = std::make_unique<Device>(sim.get());
        Device* answering = device.get();
        sim->setChannelHandler(kLibrarianChannel,
                               [answering](const Bytes& data) { answering->onBytes(data); });
        sim->plug();
        sysEx = std::make_unique<ZqSystemMidiMsgPort>(nullptr, kEditorMode, kDeviceName,
                                                      kDeviceName);
        if (sysEx->Bind() != 0 || sysEx->Open() != 0) {
            return;
        }
        multiplexor = new ZqZorbelMidiMsgPortMultiplexor(sim->midiDeviceId());
        librarian = new ZqMultiplexedClientMsgPort(kLibrarianChannel, kLibrarianMode);
        marker = new ZqMultiplexedClientMsgPort(kMarkerChannel, kDebugMode);
        built = multiplexor->Attach(sysEx.get()) == 0 &&
                librarian->Attach(multiplexor, ZqMultiplexedClientMsgPort::Strictness::kStrict) ==
                    0 &&
                multiplexor->RegisterClient(kLibrarianChannel, librarian) == 0 &&
                marker->Attach(multiplexor, ZqMultiplexedClientMsgPort::Strictness::kLenient) ==
                    0 &&
                multiplexor->RegisterClient(kMarkerChannel, marker) == 0 && marker->Open() == 0;
    }

    static void status(void* context, int32_t kind, int32_t code) {
        World* world = static_cast<World*>(context);
        std::lock_guard<std::mutex> guard(world->statusLock);
        if (kind == FirmwareServiceInterfaceBase::kStatusReceiveFailed) {
            world->receiveFailure = code;
        } else if (kind == FirmwareServiceInterfaceBase::kStatusHandshake) {
            world->handshake = code;
        }
        world->statusChanged.notify_all();
    }

    // A new interface over the librarian port, opened and handshaken; false when it is not ready.
    bool connect() {
        interface.reset();
        {
            std::lock_guard<std::mutex> guard(statusLock);
            receiveFailure = 0;
            handshake = 1;
        }
        interface = std::make_unique<Interface>(librarian, sim->midiDeviceId(), &World::status,
                                                this);
        interface->setFlags(FirmwareServiceInterfaceBase::kOptionInlineHandshake);
        const int32_t opened = interface->open(table, {});
        device->take();
        uint32_t count = 0;
        return opened == 0 && interface->isReady() && interface->getPresetCount(&count) == 0 &&
               count == device->slots.load() && interface->version() == kVersionWord;
    }

    // Waits (real time, bounded) for the receive thread's failure report.
    int32_t awaitReceiveFailure() {
        std::unique_lock<std::mutex> guard(statusLock);
        statusChanged.wait_for(guard, std::chrono::seconds(20),
                               [this] { return receiveFailure != 0; });
        return receiveFailure;
    }

    // Waits until every byte the device sent before now has reached the librarian port's ring:
    // a marker sent after them on another channel arrives after them.
    bool settle() {
        sim->writeChannel(kMarkerChannel, kMarker);
        Bytes got(kMarker.size());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (marker->GetWaitingCount() < got.size() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return marker->Read(got.data(), static_cast<uint32_t>(got.size())) ==
                   static_cast<int32_t>(got.size()) &&
               got == kMarker;
    }
};

World& world() {
    static World* const shared = new World();  // lives as long as the process
    return *shared;
}

// A slot index: the current preset, one of the first, one next to the slot count (a step below
// it, at it or a step above it, in 32 bits), or a large one.
uint32_t slotOf(uint8_t choice, uint32_t slots) {
    switch (choice & 3) {
        case 0:
            return Interface::kCurrentSlot;
        case 1:
            return (choice >> 2) % (kSlots + 2);
        case 2:
            return slots - 1 + (choice >> 2) % 3;
        default:
            return 0x80000000u | choice;
    }
}

// One operation: its replies, what it must send, and the checks of what it hands out.
struct Operation {
    World& w;
    zqfuzz::ByteReader& input;
    std::string what;
    std::deque<Reply> replies;
    std::vector<Bytes> frames;
    int32_t receiveCode = 0;  // the receive thread's failure that a reply causes, if any

    Operation(World& world, zqfuzz::ByteReader& in) : w(world), input(in) {}

    // Takes the next reply for a frame of command with payload; the model's reading of it.
    Taken next(uint32_t command, const Bytes& payload, size_t room, size_t required,
               Reply* out) {
        Bytes frame = words({command, static_cast<uint32_t>(payload.size())});
        frame.insert(frame.end(), payload.begin(), payload.end());
        frames.push_back(std::move(frame));
        replies.push_back(readReply(input));
        *out = replies.back();
        return modelReply(*out, room, required, &receiveCode);
    }

    // Runs the operation with the replies scripted, then checks the frames it sent.
    template <typename Run>
    int32_t run(Run operation) {
        w.device->script(replies);
        const int32_t result = operation();
        const std::vector<Bytes> sent = w.device->take();
        ZQ_FUZZ_CHECK(!w.device->partial(), what + ": a frame was left unfinished");
        ZQ_FUZZ_CHECK(sent.size() == frames.size(),
                      what + ": sent " + std::to_string(sent.size()) + " frames, not " +
                          std::to_string(frames.size()));
        for (size_t i = 0; i < sent.size() && i < frames.size(); ++i) {
            ZQ_FUZZ_CHECK(sent[i] == frames[i],
                          what + ": frame " + std::to_string(i) + " is " +
                              zqfuzz::hexPrefix(sent[i].data(), sent[i].size()) + " instead of " +
                              zqfuzz::hexPrefix(frames[i].data(), frames[i].size()));
        }
        return result;
    }

    void checkResult(int32_t result, int32_t expected) const {
        ZQ_FUZZ_CHECK(result == expected, what + ": result " + std::to_string(result) +
                                              " instead of " + std::to_string(expected));
    }
};

// The name the interface hands out, or the marker it keeps when it hands out nothing.
const char kUntouched[] = "untouched";

std::string nameOf(const ZqString& text) {
    return std::string(text.text(), text.length());
}

// Name operations: 0 a preset's name (command 6), 1 an impulse response's own name (23), 2 its
// descriptor's name (18), 3 an object's information (15).
void runName(Operation& op, int kind, uint32_t slot) {
    Interface& interface = *op.w.interface;
    const uint32_t command = kind == 0 ? 6 : kind == 1 ? 23 : kind == 2 ? 18 : 15;
    op.what = "name by command " + std::to_string(command) + " of slot " + std::to_string(slot);
    const uint32_t slots = op.w.device->slots.load();
    const bool sends = kind == 0   ? slot == Interface::kCurrentSlot || slot < slots
                       : kind == 3 ? slot < slots
                                   : true;
    int32_t expected = kZqInterfaceBadArgument;
    std::string name = kUntouched;
    uint64_t toneId = 0;
    uint32_t stamp = 0;
    uint32_t size = 0;
    if (sends) {
        // Room after the status, bytes required after it, where the length word and the name
        // lie in the bytes after the status, and the longest name.
        const size_t room = kind == 0 ? 68 : kind == 1 ? 36 : kind == 2 ? 68 : 104;
        const size_t required = kind == 0 ? 4 : kind == 1 ? 4 : kind == 2 ? 68 : 36;
        Reply reply;
        const Taken taken = op.next(command, words({slot}), room, required, &reply);
        expected = taken == Taken::kTaken ? 0 : kZqChannelFailed;
        if (taken == Taken::kTaken) {
            const Bytes after(reply.payload.begin() + kStatusSize, reply.payload.end());
            if (kind == 2) {
                name = textOf(slice(after, 8, 32));
            } else {
                const size_t lengthAt = kind == 3 ? 32 : 0;
                const uint32_t limit = kind == 0 ? 64 : kind == 1 ? 32 : 68;
                const uint32_t length = wordOf(after, lengthAt);
                if (length > limit) {
                    expected = kZqChannelNoRoom;
                } else if (lengthAt + 4 + length > after.size()) {
                    expected = kZqChannelFailed;  // longer than the bytes its reply carries
                } else {
                    name = textOf(slice(after, lengthAt + 4, length));
                }
                if (kind == 3) {
                    toneId = uint64_t{wordOf(after, 16)} | uint64_t{wordOf(after, 20)} << 32;
                    stamp = wordOf(after, 24);
                    size = wordOf(after, 28);
                }
            }
        }
    }
    ZqString out(kUntouched);
    uint64_t outToneId = 0;
    uint32_t outStamp = 0;
    uint32_t outSize = 0;
    const int32_t result = op.run([&] {
        switch (kind) {
            case 0:
                return interface.getPresetName(slot, &out);
            case 1:
            case 2:
                return interface.getImpulseResponseName(slot, &out, kind == 2);
            default:
                return interface.getObjectInfo(slot, &outToneId, &outStamp, &outSize, &out);
        }
    });
    op.checkResult(result, expected);
    if (expected != 0) {
        name = kUntouched;
    }
    ZQ_FUZZ_CHECK(nameOf(out) == name, op.what + ": the name \"" + nameOf(out) +
                                           "\" instead of \"" + name + "\"");
    if (kind == 3 && expected == 0) {
        ZQ_FUZZ_CHECK(outToneId == toneId && outStamp == stamp && outSize == size,
                      op.what + ": another tone identity, stamp or size");
    }
}

void runObject(Operation& op, uint32_t slot) {
    Interface& interface = *op.w.interface;
    op.what = "object of slot " + std::to_string(slot);
    int32_t expected = kZqInterfaceBadArgument;
    Bytes object;
    if (slot == Interface::kCurrentSlot || slot < op.w.device->slots.load()) {
        Reply reply;
        const Taken taken =
            op.next(12, words({slot}), Interface::kMaxObjectSize + Channel::kObjectPrefixSize, 0,
                    &reply);
        expected = taken == Taken::kTaken ? 0 : kZqChannelFailed;
        const size_t prefixEnd = kStatusSize + Channel::kObjectPrefixSize;
        if (taken == Taken::kTaken && reply.payload.size() > prefixEnd) {
            object.assign(reply.payload.begin() + prefixEnd, reply.payload.end());
        }
    }
    static const uint8_t untouched = 0;
    const uint8_t* data = &untouched;
    uint32_t size = 0xFFFFFFFF;
    const int32_t result = op.run([&] { return interface.readObject(slot, &data, &size); });
    op.checkResult(result, expected);
    if (expected != 0) {
        ZQ_FUZZ_CHECK(data == &untouched && size == 0xFFFFFFFF,
                      op.what + ": a refused object was handed out");
        return;
    }
    ZQ_FUZZ_CHECK(size == object.size() && data != nullptr &&
                      (object.empty() || std::memcmp(data, object.data(), object.size()) == 0),
                  op.what + ": " + std::to_string(size) + " bytes (" +
                      zqfuzz::hexPrefix(data, std::min<size_t>(size, 4096)) + ") where the " +
                      "image after its prefix holds " + std::to_string(object.size()) + " (" +
                      zqfuzz::hexPrefix(object.data(), object.size()) + ")");
}

// Impulse responses: kind 0 read whole (command 16), 1 read in chunks (25, then 18), 2 the
// descriptor alone (18).
void runImpulse(Operation& op, int kind, uint32_t slot) {
    Interface& interface = *op.w.interface;
    op.what = std::string(kind == 0 ? "whole" : kind == 1 ? "chunked" : "descriptor of") +
              " impulse response " + std::to_string(slot);
    constexpr size_t kDescriptor = Channel::kDescriptorSize;
    constexpr size_t kData = Interface::kMaxImpulseResponseSize;
    int32_t expected = kZqInterfaceBadArgument;
    Bytes image;
    Bytes descriptor;
    // Whether a failure may have written the descriptor output (a failed descriptor read does).
    bool descriptorWritten = false;
    if (kind == 2 || slot < kImpulseSlots) {
        Reply reply;
        expected = 0;
        if (kind == 0) {
            const Taken taken = op.next(16, words({slot}), kDescriptor + kData,
                                        kDescriptor + kData, &reply);
            if (taken == Taken::kTaken) {
                descriptor = slice(reply.payload, kStatusSize, kDescriptor);
                image = slice(reply.payload, kStatusSize + kDescriptor, kData);
            } else {
                expected = kZqChannelFailed;
            }
        } else {
            if (kind == 1) {
                image.assign(kData, 0);
                const size_t words32 = kData / 4;
                for (uint32_t chunk = 0; chunk < kChunks && expected == 0; ++chunk) {
                    const Taken taken =
                        op.next(25, words({slot, 64, chunk}), Channel::kImpulseResponseChunkSize,
                                Channel::kImpulseResponseChunkSize, &reply);
                    if (taken != Taken::kTaken) {
                        expected = kZqInterfaceFailed;
                        break;
                    }
                    for (size_t at = 0; at < Channel::kImpulseResponseChunkSize; at += 4) {
                        const size_t word = chunk * (Channel::kImpulseResponseChunkSize / 4) + at / 4;
                        std::memcpy(image.data() + (words32 - 1 - word) * 4,
                                    reply.payload.data() + kStatusSize + at, 4);
                    }
                }
            }
            if (expected == 0 && op.receiveCode == 0) {
                const Taken taken =
                    op.next(18, words({slot}), kDescriptor, kDescriptor, &reply);
                descriptorWritten = true;
                if (taken == Taken::kTaken) {
                    descriptor = slice(reply.payload, kStatusSize, kDescriptor);
                } else {
                    expected = kZqChannelFailed;
                }
            }
        }
    }
    const Bytes before = {'o', 'l', 'd'};
    ZqBuffer out;
    out.append(before.data(), before.size());
    Bytes outDescriptor(kDescriptor, 0xA5);
    const int32_t result = op.run([&] {
        return kind == 2 ? interface.getImpulseResponseInfo(outDescriptor.data(), slot)
                         : interface.readImpulseResponse(slot, &out, outDescriptor.data(),
                                                         kind == 1);
    });
    op.checkResult(result, expected);
    const Bytes got(out.data(), out.data() + out.length());
    if (expected != 0) {
        ZQ_FUZZ_CHECK(got == before, op.what + ": a refused response was handed out");
        ZQ_FUZZ_CHECK(descriptorWritten || kind == 2 || outDescriptor == Bytes(kDescriptor, 0xA5),
                      op.what + ": a refused descriptor was handed out");
        return;
    }
    if (kind != 2) {
        ZQ_FUZZ_CHECK(got == image, op.what + ": " + std::to_string(got.size()) + " bytes (" +
                                        zqfuzz::hexPrefix(got.data(), got.size()) +
                                        ") where the model has " + std::to_string(image.size()) +
                                        " (" + zqfuzz::hexPrefix(image.data(), image.size()) + ")");
    }
    ZQ_FUZZ_CHECK(outDescriptor == descriptor, op.what + ": another descriptor");
}

// Writes at the interface's limits, a byte short of each, at it and a byte past it: an object
// (4096 bytes), an impulse response (8192 bytes, its words reversed or not) and an impulse
// response's new name (32 bytes). Past the limit the interface refuses with -2 and sends nothing.
void runWrite(Operation& op, uint8_t kind, uint32_t slot, uint8_t step) {
    Interface& interface = *op.w.interface;
    const uint32_t which = kind % 3;
    const uint32_t limit = which == 0   ? Interface::kMaxObjectSize
                           : which == 1 ? Interface::kMaxImpulseResponseSize
                                        : Channel::kMaxImpulseResponseNameLength;
    const uint32_t size = limit - 1 + step % 3u;
    const bool reverse = (step & 4) != 0;
    op.what = std::string(which == 0 ? "object write" : which == 1 ? "impulse-response write"
                                                                    : "rename") +
              " of " + std::to_string(size) + " bytes to slot " + std::to_string(slot);
    Bytes bytes(size);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(which == 2 ? 'a' + i % 26 : i * 13 + kind);
    }
    Bytes descriptor(Channel::kDescriptorSize);
    for (size_t i = 0; i < descriptor.size(); ++i) {
        descriptor[i] = static_cast<uint8_t>(0x80 + i);
    }
    const bool slotTaken =
        which != 0 || slot == Interface::kCurrentSlot || slot < op.w.device->slots.load();
    int32_t expected = kZqInterfaceBadArgument;
    if (slotTaken && size <= limit) {
        // What goes to the device: the record, then the bytes; a status comes back.
        Bytes payload;
        uint32_t command = 13;
        if (which == 0) {
            payload = words({slot, size + Channel::kObjectPrefixSize, 0, 1, 0});
            payload.insert(payload.end(), bytes.begin(), bytes.end());
        } else if (which == 1) {
            command = 17;
            payload = words({slot, size + 72, Channel::kDescriptorSize});
            payload.insert(payload.end(), descriptor.begin() + 4, descriptor.end());
            const Bytes trailer = words({2048});
            payload.insert(payload.end(), trailer.begin(), trailer.end());
            const size_t count = size / 4;
            for (size_t i = 0; i < count; ++i) {
                const size_t from = (reverse ? count - 1 - i : i) * 4;
                payload.insert(payload.end(), bytes.begin() + static_cast<long>(from),
                               bytes.begin() + static_cast<long>(from + 4));
            }
            payload.insert(payload.end(), bytes.begin() + static_cast<long>(count * 4),
                           bytes.end());
        } else {
            command = 24;
            payload = words({slot, size + 1});
            payload.insert(payload.end(), bytes.begin(), bytes.end());
            payload.push_back(0);
        }
        Reply reply;
        expected =
            op.next(command, payload, 0, 0, &reply) == Taken::kTaken ? 0 : kZqChannelFailed;
    }
    const int32_t result = op.run([&] {
        const auto* text = reinterpret_cast<const char*>(bytes.data());
        return which == 0 ? interface.writeObject(slot, bytes.data(), size)
               : which == 1
                   ? interface.writeImpulseResponse(slot, bytes.data(), size, descriptor.data(),
                                                    reverse)
                   : interface.renameImpulseResponse(size, text, slot);
    });
    op.checkResult(result, expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    World& w = world();
    ZQ_FUZZ_CHECK(w.built, "the librarian port over the simulated vezurozer was not built");
    if (!w.built) {
        return 0;
    }
    InputScope scope(&w.utilities);
    // Every input starts with a device of kSlots slots, whatever the last one reported.
    if (w.interface == nullptr || !w.interface->isReady() || w.device->slots.load() != kSlots) {
        w.device->slots.store(kSlots);
        const bool connected = w.connect();
        ZQ_FUZZ_CHECK(connected, "the librarian interface did not handshake");
        if (!connected) {
            return 0;
        }
    }
    zqfuzz::ByteReader input(data, size);
    int32_t receiveCode = 0;
    for (int count = 0; count < kMaxOperations && !input.atEnd() && receiveCode == 0; ++count) {
        const uint8_t kind = input.byte();
        if (kind >= 0xF8) {
            // The device is connected again and reports another slot count: any 32-bit one.
            const uint32_t slots = input.u32();
            w.device->slots.store(slots);
            const bool connected = w.connect();
            ZQ_FUZZ_CHECK(connected, "the librarian interface did not handshake with " +
                                         std::to_string(slots) + " slots");
            if (!connected) {
                return 0;
            }
            continue;
        }
        const uint32_t slot = slotOf(input.byte(), w.device->slots.load());
        Operation op(w, input);
        if (kind >= 0xF0) {
            runWrite(op, kind, slot, input.byte());
            receiveCode = op.receiveCode;
            continue;
        }
        switch (kind % 8) {
            case 0:
            case 1:
            case 2:
            case 3:
                runName(op, kind % 8, slot);
                break;
            case 4:
                runObject(op, slot);
                break;
            default:
                runImpulse(op, kind % 8 - 5, slot);
                break;
        }
        receiveCode = op.receiveCode;
    }
    if (receiveCode != 0) {
        // The connection ended: the receive thread tells why; the interface is made again once
        // the rest of the reply has arrived, so that none of it reaches the next one.
        const int32_t reported = w.awaitReceiveFailure();
        ZQ_FUZZ_CHECK(reported == receiveCode,
                      "the receive thread reported " + std::to_string(reported) + " instead of " +
                          std::to_string(receiveCode));
        ZQ_FUZZ_CHECK(!w.interface->isReady(), "the interface is ready after its connection ended");
        const bool settled = w.settle();
        ZQ_FUZZ_CHECK(settled, "the device's bytes did not all arrive");
        const bool connected = w.connect();
        ZQ_FUZZ_CHECK(connected, "the librarian interface did not handshake again");
    }
    return 0;
}
