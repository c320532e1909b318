// The editor's download of the vezurozer's symbol table in its handshake
// (engine/EditorDeviceControlInterface.cpp, fetchDeviceSymbolTable), when the host has no table
// of its own: the table's size, the table itself and the check of its CRC-32, through the real
// editor channel, strict client port, fragment multiplexor and SysEx port, answered by a
// simulated vezurozer whose editor channel plays the input's replies.
//
// Set-up, once per process: a simulated vezurozer on the virtual MIDI service (under a name of
// its own), the host's SysEx port bound to it, the fragment multiplexor and the editor channel's
// strict client port, as the device library builds them. Each input opens a new interface with
// no table, so that its handshake asks the version (answered as the device does), then the
// size, the table and the check, each answered by the input's reply; then it is closed. A reply
// that ends the connection ends the input, after the device's bytes have all arrived.
//
// Input: {u8 size form; u8 or u32 its value; the size reply; the table reply; the check reply}.
// The size is the simulator's table's (form 0 modulo 4), that one and a signed step (1), the
// input's word (2), or the download's limit of 32 KiB with a step of -1, 0 or 1 (the form byte
// 3). A reply is {u8 control:
// bits 0-1 its length (0 the right one, 1 a step shorter, 2 a step longer; 3 the input's u16),
// bit 2 a type-0 message before it; u8 step}; the size reply carries the size, the check reply
// the input's status word, and the table reply the simulator's table cut or padded to its
// length, with {u8 count; count times u32 offset, u8 value} bytes changed.
//
// Properties, against a model of the channel and the handshake: the interface sends exactly the
// frames the model gives (version, size; the table read unless the size is 0 or over 32 KiB; the
// check, with the CRC-32 of the table received, unless the table was short or is no table; once
// ready, a block asset asked by the name of the table's first and last entry, as the index the
// table gives the name); a
// reply longer than its buffer ends the connection (the receive thread reports -19 or, stopped
// first, nothing) and the handshake fails; no other reply makes it report anything; a short one fails it with -1, as do a refused size, a table that does not
// attach and a negative status; otherwise the interface is ready with the reply's table, byte
// for byte. A handshake that the machine's load made fail on a time-out (a reply later than the
// channel waits, or the rest of a message later than the port waits) is not ready and sent the
// model's frames up to the one unanswered in time; nothing more is judged of it. Nor is anything
// judged of one during which the host's SysEx ring dropped messages: the simulated device sends
// its fragments without the pauses a vezurozer makes, so a host reader held back by the load
// can fall a whole ring behind, and the channel's stream then has a hole.

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EditorDeviceControlInterface.h"
#include "FuzzMidi.h"
#include "FuzzSupport.h"
#include "QorEditorLibUtils.h"
#include "QorSimulator.h"
#include "SymbolTable.h"
#include "VirtualMidiService.h"
#include "ZqDeviceLibMode.h"
#include "ZqEngineReach.h"
#include "ZqEngineResult.h"
#include "ZqMsgPortResult.h"
#include "ZqMultiplexedClientMsgPort.h"
#include "ZqSystemMidiMsgPort.h"
#include "ZqTime.h"
#include "ZqZorbelMidiMsgPortMultiplexor.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Interface = EditorDeviceControlInterface;

constexpr char kDeviceName[] = "Qor Fuzz Editor Symbols";
constexpr uint32_t kVersionWord = 0x0131006B;
constexpr unsigned kEditorChannel = QorSimulator::kEditorChannel;
constexpr unsigned kMarkerChannel = 4;
constexpr uint32_t kLimit = Interface::kMaxDownloadedSymbolTableSize;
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

Bytes frameOf(uint32_t command, const Bytes& payload = {}) {
    Bytes frame;
    putWord(frame, command);
    putWord(frame, static_cast<uint32_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// The bytes of one reply message, after a type-0 message when asked.
Bytes replyStream(const Bytes& payload, bool nothingBefore) {
    Bytes bytes;
    if (nothingBefore) {
        putWord(bytes, 0);
        putWord(bytes, 3);
        bytes.insert(bytes.end(), 3, 0xEE);
    }
    putWord(bytes, 1);
    putWord(bytes, static_cast<uint32_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// The device's side of the editor channel: cuts the host's bytes into frames, keeps them and
// answers the version as the device does and every other frame with the next scripted reply (an
// empty reply when none is left, so that nothing waits for ever). Runs on the simulator's
// worker thread.
class Device {
public:
    explicit Device(QorSimulator* sim) : sim_(sim) {}

    void onBytes(const Bytes& data) {
        std::lock_guard<std::mutex> guard(lock_);
        stream_.insert(stream_.end(), data.begin(), data.end());
        while (stream_.size() >= 8) {
            const size_t whole = 8 + size_t{wordOf(stream_, 4)};
            if (stream_.size() < whole) {
                return;
            }
            Bytes frame(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(whole));
            stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(whole));
            const uint32_t command = wordOf(frame, 0);
            frames_.push_back(std::move(frame));
            if (command == 1) {
                Bytes version;
                putWord(version, kVersionWord);
                sim_->writeChannel(kEditorChannel, replyStream(version, false));
            } else if (!script_.empty()) {
                sim_->writeChannel(kEditorChannel, script_.front());
                script_.pop_front();
            } else {
                sim_->writeChannel(kEditorChannel, replyStream({}, false));
            }
        }
    }

    void script(std::deque<Bytes> replies) {
        std::lock_guard<std::mutex> guard(lock_);
        script_ = std::move(replies);
    }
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
    std::deque<Bytes> script_;
    std::vector<Bytes> frames_;
};

struct World {
    QorEditorLibUtils utilities;
    std::unique_ptr<QorSimulator> sim;
    std::unique_ptr<Device> device;
    std::unique_ptr<ZqSystemMidiMsgPort> sysEx;
    // Never destroyed: the receive thread runs until the process ends.
    ZqZorbelMidiMsgPortMultiplexor* multiplexor = nullptr;
    ZqMultiplexedClientMsgPort* editor = nullptr;
    ZqMultiplexedClientMsgPort* marker = nullptr;
    Bytes table;

    std::mutex statusLock;
    int32_t receiveFailure = 0;

    bool built = false;

    World() {
        ZqEngineReach::set(nullptr, &utilities);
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
        sim->setChannelHandler(kEditorChannel,
                               [answering](const Bytes& data) { answering->onBytes(data); });
        sim->plug();
        sysEx = std::make_unique<ZqSystemMidiMsgPort>(nullptr, kEditorMode, kDeviceName,
                                                      kDeviceName);
        ZqEngineReach::set(nullptr, nullptr);
        if (sysEx->Bind() != 0 || sysEx->Open() != 0) {
            return;
        }
        multiplexor = new ZqZorbelMidiMsgPortMultiplexor(sim->midiDeviceId());
        editor = new ZqMultiplexedClientMsgPort(kEditorChannel, kEditorMode);
        marker = new ZqMultiplexedClientMsgPort(kMarkerChannel, kDebugMode);
        built = !table.empty() && multiplexor->Attach(sysEx.get()) == 0 &&
                editor->Attach(multiplexor, ZqMultiplexedClientMsgPort::Strictness::kStrict) ==
                    0 &&
                multiplexor->RegisterClient(kEditorChannel, editor) == 0 &&
                marker->Attach(multiplexor, ZqMultiplexedClientMsgPort::Strictness::kLenient) ==
                    0 &&
                multiplexor->RegisterClient(kMarkerChannel, marker) == 0 && marker->Open() == 0;
    }

    static void status(void* context, int32_t kind, int32_t code) {
        World* world = static_cast<World*>(context);
        std::lock_guard<std::mutex> guard(world->statusLock);
        if (kind == FirmwareServiceInterfaceBase::kStatusReceiveFailed) {
            world->receiveFailure = code;
        }
    }

    // Waits until the device has answered every frame the host sent before now and all its
    // bytes have reached the editor port's ring, so that none lands in the next input's ring: the
    // host's frames are delivered to the simulator, the simulator sends what it queued (replies
    // are queued only as it handles a frame), and a marker sent after them on another channel
    // arrives after them.
    bool settle() {
        if (!zqfuzz::virtualMidi()->waitUntilIdle(20000) || !sim->waitUntilIdle(20000)) {
            return false;
        }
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

// A reply's length as its control byte chooses, around the right one.
size_t lengthOf(uint8_t control, uint8_t step, size_t right, zqfuzz::ByteReader& input) {
    switch (control & 3) {
        case 0:
            return right;
        case 1:
            return right - std::min<size_t>(right, static_cast<size_t>(step % 8) + 1);
        case 2:
            return right + static_cast<size_t>(step % 8) + 1;
        default:
            return input.u16();
    }
}

// How the channel takes a reply of `length` bytes into a buffer of `capacity` that needs
// `required` of them.
enum class Taken { kFatal, kFailed, kTaken };

Taken taken(size_t length, size_t capacity, size_t required) {
    if (length > capacity) {
        return Taken::kFatal;
    }
    return length < required ? Taken::kFailed : Taken::kTaken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    World& w = world();
    ZQ_FUZZ_CHECK(w.built, "the editor port over the simulated vezurozer was not built");
    if (!w.built) {
        return 0;
    }
    ZqEngineReach::set(nullptr, &w.utilities);
    // The port ends a read after its peer has been silent for a tenth of its second here: a
    // failed handshake's stop waits for the receive thread's read to give up.
    ZqSetReplyTimeScale(0.1);
    zqfuzz::ByteReader input(data, size);

    // The size the device reports.
    const uint8_t form = input.byte();
    uint32_t tableSize = static_cast<uint32_t>(w.table.size());
    switch (form % 4) {  // the form byte 3 alone reaches the limit; others of 3 modulo 4 stay
        case 1:
            tableSize += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(input.byte())));
            break;
        case 2:
            tableSize = input.u32();
            break;
        case 3:
            if (form == 3) {
                tableSize = kLimit - 1 + input.byte() % 3;
            }
            break;
        default:
            break;
    }

    // The model: the frames the handshake sends, the replies, and the outcome.
    std::vector<Bytes> frames = {frameOf(1), frameOf(2)};
    std::deque<Bytes> replies;
    bool fatal = false;
    bool ready = false;
    Bytes received;
    {
        const uint8_t control = input.byte();
        const uint8_t step = input.byte();
        Bytes payload;
        putWord(payload, tableSize);
        payload.resize(lengthOf(control, step, 4, input), 0x5A);
        replies.push_back(replyStream(payload, (control & 4) != 0));
        const Taken sizeTaken = taken(payload.size(), 4, 4);
        fatal = sizeTaken == Taken::kFatal;
        if (sizeTaken == Taken::kTaken && tableSize != 0 && tableSize <= kLimit) {
            frames.push_back(frameOf(3));
            const uint8_t tableControl = input.byte();
            const uint8_t tableStep = input.byte();
            Bytes image = w.table;
            image.resize(lengthOf(tableControl, tableStep, tableSize, input));
            for (size_t i = w.table.size(); i < image.size(); ++i) {
                image[i] = static_cast<uint8_t>(i * 7);
            }
            const size_t changes = input.byte() % 16;
            for (size_t n = 0; n < changes && !image.empty(); ++n) {
                const uint32_t at = input.u32() % image.size();
                image[at] = input.byte();
            }
            replies.push_back(replyStream(image, (tableControl & 4) != 0));
            const Taken tableTaken = taken(image.size(), tableSize, 0);
            fatal = tableTaken == Taken::kFatal;
            if (tableTaken == Taken::kTaken && image.size() == tableSize) {
                SymbolTable check;
                Bytes copy = image;
                if (check.attach(copy.data(), copy.size(), false) == 0) {
                    Bytes crc;
                    putWord(crc, static_cast<uint32_t>(
                                     crc32(0, image.data(), static_cast<uInt>(image.size()))));
                    frames.push_back(frameOf(4, crc));
                    const uint8_t checkControl = input.byte();
                    const uint8_t checkStep = input.byte();
                    Bytes status;
                    putWord(status, input.u32());
                    status.resize(lengthOf(checkControl, checkStep, 4, input), 0x33);
                    replies.push_back(replyStream(status, (checkControl & 4) != 0));
                    const Taken checkTaken = taken(status.size(), 4, 4);
                    fatal = checkTaken == Taken::kFatal;
                    ready = checkTaken == Taken::kTaken &&
                            static_cast<int32_t>(wordOf(status, 0)) >= 0;
                    received = image;
                }
            }
        }
    }

    {
        std::lock_guard<std::mutex> guard(w.statusLock);
        w.receiveFailure = 0;
    }
    w.device->script(replies);
    // The device sends without pausing between fragments, so a host whose reader the machine's
    // load holds back may fall a whole ring behind: the ring then drops the oldest messages,
    // and the channel's byte stream has a hole that nothing in the channel promises to survive.
    const uint64_t droppedBefore = w.sysEx->DroppedMessageCount();
    const auto overran = [&w, droppedBefore] {
        return w.sysEx->DroppedMessageCount() != droppedBefore;
    };
    auto interface =
        std::make_unique<Interface>(w.editor, w.sim->midiDeviceId(), &World::status, &w);
    interface->setFlags(FirmwareServiceInterfaceBase::kOptionInlineHandshake);
    const int32_t opened = interface->open({}, {});
    const std::string what = "a table of " + std::to_string(tableSize) + " bytes";
    if (overran()) {
        // The outcome is the machine's: whatever the handshake made of a stream with a hole is
        // not judged. The device's bytes still all arrive, for the next input's sake.
        interface.reset();
        ZQ_FUZZ_CHECK(w.settle(), "the device's bytes did not all arrive");
        w.device->take();
        ZqSetReplyTimeScale(-1.0);
        ZqEngineReach::set(nullptr, nullptr);
        return 0;
    }
    if (opened == kZqPortStrictReadTimedOut || opened == kZqChannelTimedOut) {
        // The machine held the device's bytes back longer than the port waits for the rest of a
        // message, or a reply longer than the channel waits for it (both a tenth of their time
        // here): the outcome is the machine's, not the input's. The handshake still failed, and
        // what it sent is the model's frames up to the one that went unanswered in time. The
        // device may answer that one after the close: settled before the frames are counted.
        ZQ_FUZZ_CHECK(!interface->isReady(), what + ": ready after the handshake failed with " +
                                                 std::to_string(opened));
        interface.reset();
        ZQ_FUZZ_CHECK(w.settle(), "the device's bytes did not all arrive");
        const std::vector<Bytes> sentInTime = w.device->take();
        ZQ_FUZZ_CHECK(sentInTime.size() <= frames.size(),
                      what + ": sent " + std::to_string(sentInTime.size()) +
                          " frames, more than " + std::to_string(frames.size()));
        for (size_t i = 0; i < sentInTime.size() && i < frames.size(); ++i) {
            ZQ_FUZZ_CHECK(sentInTime[i] == frames[i],
                          what + ": frame " + std::to_string(i) + " is " +
                              zqfuzz::hexPrefix(sentInTime[i].data(), sentInTime[i].size()) +
                              " instead of " +
                              zqfuzz::hexPrefix(frames[i].data(), frames[i].size()));
        }
        ZqSetReplyTimeScale(-1.0);
        ZqEngineReach::set(nullptr, nullptr);
        return 0;
    }
    const std::vector<Bytes> sent = w.device->take();
    ZQ_FUZZ_CHECK(!w.device->partial(), what + ": a frame was left unfinished");
    ZQ_FUZZ_CHECK(sent.size() == frames.size(), what + ": sent " + std::to_string(sent.size()) +
                                                    " frames, not " +
                                                    std::to_string(frames.size()));
    for (size_t i = 0; i < sent.size() && i < frames.size(); ++i) {
        ZQ_FUZZ_CHECK(sent[i] == frames[i],
                      what + ": frame " + std::to_string(i) + " is " +
                          zqfuzz::hexPrefix(sent[i].data(), sent[i].size()) + " instead of " +
                          zqfuzz::hexPrefix(frames[i].data(), frames[i].size()));
    }
    if (ready) {
        ZQ_FUZZ_CHECK(opened == 0 && interface->isReady(),
                      what + ": the handshake failed with " + std::to_string(opened));
        ZQ_FUZZ_CHECK(interface->chosenImage() == received,
                      what + ": the interface holds another table than the device sent");
        // A name of the table goes to the device as the index the table gives it, the first
        // entry's name and the last's alike (the device's empty answer fails the command after
        // its frame has gone).
        SymbolTable table;
        Bytes copy = received;
        if (table.attach(copy.data(), copy.size(), false) == 0 && table.count() != 0) {
            for (const uint32_t at : {0u, table.count() - 1}) {
                const char* name = table.nameAtIndex(at);
                if (name == nullptr) {
                    continue;
                }
                const int32_t index = table.indexOfName(name);
                ZqString asset;
                const int32_t result = interface->getBlockAsset(ZqString(name), &asset);
                if (result == kZqChannelTimedOut || result == kZqPortStrictReadTimedOut) {
                    // The machine held the answer back past the wait: the frame may not have
                    // reached the device yet.
                    ZQ_FUZZ_CHECK(w.settle(), "the device's bytes did not all arrive");
                }
                const std::vector<Bytes> asked = w.device->take();
                const std::string which = what + ": the name at " + std::to_string(at);
                if (result == kZqInterfaceNotReady) {
                    break;  // the connection ended meanwhile: nothing is sent any more
                }
                if (index < 0) {
                    ZQ_FUZZ_CHECK(result == kZqInterfaceUnknownName && asked.empty(),
                                  which + ", which the table does not find, was sent");
                } else {
                    Bytes word;
                    putWord(word, static_cast<uint32_t>(index));
                    ZQ_FUZZ_CHECK(asked.size() == 1 && asked[0] == frameOf(7, word),
                                  which + " did not go as index " + std::to_string(index) +
                                      " (result " + std::to_string(result) + ")");
                }
            }
        }
    } else {
        ZQ_FUZZ_CHECK(opened != 0 && !interface->isReady(),
                      what + ": the handshake ended with " + std::to_string(opened) +
                          (interface->isReady() ? ", ready" : ", not ready"));
        ZQ_FUZZ_CHECK(fatal || opened == kZqChannelFailed,
                      what + ": the handshake failed with " + std::to_string(opened) +
                          " instead of -1");
    }
    // Closed: the receive thread has ended. A reply longer than its buffer ends it with -19,
    // which it reports unless the failed handshake's stop came first (by design no news then).
    interface.reset();
    int32_t reported = 0;
    {
        std::lock_guard<std::mutex> guard(w.statusLock);
        reported = w.receiveFailure;
    }
    // A hole made after the handshake had ended, while the receive thread still read, may
    // have put a foreign header before it.
    ZQ_FUZZ_CHECK(reported == 0 || (fatal && reported == kZqChannelNoRoom) || overran(),
                  what + ": the receive thread reported " + std::to_string(reported));
    if (fatal) {
        ZQ_FUZZ_CHECK(w.settle(), "the device's bytes did not all arrive");
    }
    ZqSetReplyTimeScale(-1.0);
    ZqEngineReach::set(nullptr, nullptr);
    return 0;
}
