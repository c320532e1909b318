/*
 * Simulates a MIDI device on a virtual MIDI service, from the bytes a host sends to the replies,
 * channel fragments and command frames that go back. The service's transmit thread parses incoming
 * bytes and queues whole SysEx messages; one worker thread takes the queue in order, works out the
 * answers and sends them, so a slow or held answer delays what is queued behind it. Both threads
 * and the public methods share the state in Core under one mutex, and one condition variable
 * announces changes. An attachment counter ties each task to the plugging it was queued on, so
 * nothing left over from an ended attachment reaches a later one. Fault settings are consulted
 * along the way to drop, delay, reshape or cut answers.
 */
#include "QorSimulator.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "QorCommandDevice.h"
#include "QorSimFixtures.h"
#include "VirtualMidiService.h"
#include "ZqTime.h"

namespace {

// Status bytes and identifiers of the wire format.
constexpr uint8_t kSysExStart = 0xF0;
constexpr uint8_t kSysExEnd = 0xF7;
constexpr uint8_t kTimingClock = 0xF8;
constexpr uint8_t kFirstRealtimeStatus = 0xF8;
constexpr uint8_t kUniversalNonRealtime = 0x7E;
constexpr uint8_t kAllCallChannel = 0x7F;
constexpr uint8_t kGeneralInformation = 0x06;
constexpr uint8_t kIdentityRequest = 0x01;
constexpr uint8_t kIdentityReply = 0x02;
constexpr std::array<uint8_t, 3> kMakerId = {0x00, 0x01, 0x0C};
// The second manufacturer ID the vezurozer answers to, and the two bytes that follow it in the
// vendor request and reply.
constexpr std::array<uint8_t, 3> kVendorPrefix = {0x43, 0x7D, 0x10};
constexpr uint8_t kVendorRequest = 0x51;
constexpr uint8_t kVendorReply = 0x50;


constexpr uint8_t kVersionCommand = 0x7C;
constexpr uint8_t kComponentQueryCommand = 0x04;
constexpr uint8_t kComponentReplyCommand = 0x6E;
constexpr uint8_t kRebootCommand = 0x7A;
constexpr uint8_t kFragmentCommand = 0x4D;
// Start byte, three ID bytes, family, model, command, one argument and the end byte: 1 + 3 + 1 + 1
// + 1 + 1 + 1 = 9.
constexpr std::size_t kRequestLength = 9;
// Start byte, the three prefix bytes, the request or reply byte, one code or value, and the end
// byte.
constexpr std::size_t kVendorMessageLength = 7;
constexpr std::size_t kUniversalRequestLength = 6;
constexpr std::size_t kUniversalReplyLength = 17;

// The maker's identity message: a text at byte 10 (with 11 characters its NUL is byte 21), the
// name of the running firmware at byte 22 in a field that ends where the version text begins,
// the profile's distance after that NUL (16 for the vezurozer).
constexpr uint8_t kIdentityMarker[2] = {0x06, 0x02};
constexpr std::size_t kIdentityTextOffset = 10;
constexpr char kMainFirmwareName[] = "main";
// The foot controllers' version texts follow a 10-character label.
const std::string kVersionLabel = "version:  ";
const std::string kBootloaderWord = "bootloader";
constexpr char kUpdaterFirmwareName[] = "updater";

// The version reply holds two 13-byte trace records, packed 7 bytes to 8.
constexpr std::size_t kTraceRecordLength = 13;
constexpr std::size_t kShortVersionPayload = 21;
constexpr std::size_t kNibblesPerWord = 8;

// Fragments of the multiplexed client channels.
constexpr std::size_t kFragmentHeaderLength = 12;
// Header, one packed group of eight bytes and the end byte: 12 + 8 + 1 = 21. Since a short group
// is padded to eight, even a single data byte takes this much.
constexpr std::size_t kMinimumFragmentLength = kFragmentHeaderLength + 8 + 1;
// 210 is 30 whole groups of seven, so a full fragment packs to 240 bytes without padding and is 12
// + 240 + 1 = 253 bytes long. The length field, two nibbles holding the length less one, could
// express up to 256.
constexpr std::size_t kMaxFragmentData = 210;
constexpr uint8_t kSequenceMask = 0x7F;

// A message from the host longer than this is dropped unread: the device has no room for it.
constexpr std::size_t kMaxIncomingMessage = 65536;

// Command frames: an 8-byte header {u32 type; u32 payload length} and the payload. A frame
// that announces more than this is not held: its payload is skipped as it arrives.
constexpr std::size_t kFrameHeaderLength = 8;
constexpr uint32_t kMaxFrameLength = 65536;
constexpr uint32_t kReplyType = 1;
constexpr uint32_t kEditorWrongType = 7;
constexpr uint32_t kLibrarianWrongType = 2;
constexpr unsigned kCommandChannels = 2;

// The updater's file dump: header, data packets and end message from the host, each answered
// with ACK (or NAK, WAIT, CANCEL) and the packet number.
constexpr uint8_t kDumpHeaderCommand = 0x01;
constexpr uint8_t kDumpDataCommand = 0x02;
constexpr uint8_t kDumpEndCommand = 0x7B;
constexpr uint8_t kDumpWait = 0x7C;
constexpr uint8_t kDumpCancel = 0x7D;
constexpr uint8_t kDumpNak = 0x7E;
constexpr uint8_t kDumpAck = 0x7F;
constexpr uint8_t kDumpUnknownOpcode = 0x70;
constexpr std::size_t kDumpHeaderMinimum = 16;  // prefix, "BIN ", four size groups, F7
constexpr std::size_t kDumpDataMinimum = 11;    // prefix, number, count, checksum, F7
constexpr std::array<uint8_t, 4> kDumpFileType = {'B', 'I', 'N', ' '};
// The pause between the WAIT and the ACK of the WaitThenAck fault.
constexpr uint32_t kDumpWaitPauseMs = 100;
// The updater's pause between the end message and its restart.
constexpr uint32_t kDumpEndPauseMs = 50;

constexpr uint32_t kDefaultRebootDelayMs = 1000;
constexpr uint32_t kDefaultFragmentIntervalMs = 5;

using Bytes = std::vector<uint8_t>;

// 7-bit packing of SysEx data: each group of up to seven bytes travels as eight, the first of
// which holds the top bits (bit 6 for the first data byte down to bit 0 for the seventh); a
// short last group is filled with zeros.
Bytes pack7Bit(const uint8_t* data, std::size_t length) {
    // The result is a multiple of eight bytes long, so the true length is lost and has to travel
    // separately or be known to the reader. A single byte 0x81 becomes 0x40, 0x01 and six zeros:
    // its top bit moves to bit 6 of the leading byte.
    Bytes out;
    for (std::size_t start = 0; start < length; start += 7) {
        uint8_t top = 0;
        std::array<uint8_t, 7> low{};
        for (std::size_t i = 0; i < 7 && start + i < length; ++i) {
            uint8_t byte = data[start + i];
            top |= static_cast<uint8_t>((byte >> 7) << (6 - i));
            low[i] = byte & 0x7F;
        }
        out.push_back(top);
        out.insert(out.end(), low.begin(), low.end());
    }
    return out;
}

// Undoes pack7Bit, padding included: a packed single byte comes back as seven, and the caller cuts
// the result to the length it knows. Trailing bytes that do not fill a group of eight are ignored.
Bytes unpack7Bit(const uint8_t* packed, std::size_t length) {
    Bytes out;
    for (std::size_t start = 0; start + 8 <= length; start += 8) {
        uint8_t top = packed[start];
        for (std::size_t i = 0; i < 7; ++i) {
            out.push_back(static_cast<uint8_t>((packed[start + 1 + i] & 0x7F) |
                                               (((top >> (6 - i)) & 1) << 7)));
        }
    }
    return out;
}

// The parts of a device version text "%d.%d.%d.%d.%c"; false unless it has exactly four dots.
struct VersionParts {
    unsigned numbers[4] = {0, 0, 0, 0};
    char letter = 0;
};

// Only the dots are checked, not the parts between them. When it returns false the parts keep
// their zeros, which answerIdentity relies on because it ignores the result.
bool splitVersionText(const std::string& text, VersionParts& parts) {
    if (std::count(text.begin(), text.end(), '.') != 4) {
        return false;
    }
    // Scanning stops at the first part that does not fit, leaving that one and those after it at
    // zero.
    std::sscanf(text.c_str(), "%u.%u.%u.%u.%c", &parts.numbers[0], &parts.numbers[1],
                &parts.numbers[2], &parts.numbers[3], &parts.letter);
    return true;
}

// The packed firmware version of a device version text: major, the two minor digits, build and
// a lower-case letter. The vezurozer reports its main firmware this way as component 1.
uint32_t packVersionText(const std::string& text) {
    // "1.3.2.0.a" gives 0x01000000 | 0x00300000 | 0x00020000 | 0 | 0x61 = 0x01320061. The second
    // and third numbers have four bits each, so a value above 15 loses its upper bits. A text
    // without exactly four dots gives 0.
    VersionParts parts;
    if (!splitVersionText(text, parts)) {
        return 0;
    }
    char letter = parts.letter;
    if (letter >= 'A' && letter <= 'Z') {
        letter = static_cast<char>(letter - 'A' + 'a');
    }
    // Anything but a letter is packed as 0, so that a stray character cannot pass for a version
    // letter.
    uint32_t letterBits = letter >= 'a' && letter <= 'z' ? static_cast<uint8_t>(letter) : 0;
    return (parts.numbers[0] & 0xFF) << 24 | (parts.numbers[1] & 0x0F) << 20 |
           (parts.numbers[2] & 0x0F) << 16 | (parts.numbers[3] & 0xFF) << 8 | letterBits;
}

const char* usbName(QorSimulator::Model model) {
    switch (model) {
        case QorSimulator::Model::Qor10Zr:
            return "Qor10Zr";
        case QorSimulator::Model::Qor10ZrWireless:
            return "Qor10Zr WIRELESS";
        case QorSimulator::Model::Qor30ZrWireless:
            return "Qor30Zr WIRELESS";
        case QorSimulator::Model::Qor30ZrAcoustic:
            return "Qor30ZrA WIRELESS";
    }
    // Reached by a Model value that was cast from a number and matches no enumerator.
    return "Qor10Zr";
}

constexpr char kBluetoothName[] = "LE_QorZr";

// Number of data bytes that follow a channel or system common status byte.
std::size_t dataBytesAfter(uint8_t status) {
    // Expects a status byte, 0x80 or above. Channel messages 0xC0 to 0xDF carry one data byte and
    // the other channel messages two; system common messages are told apart one by one. The parser
    // deals with SysEx and real-time bytes before it asks here.
    if (status < 0xC0 || (status >= 0xE0 && status < 0xF0)) {
        return 2;
    }
    if (status < 0xE0) {
        return 1;
    }
    switch (status) {
        case 0xF1:
        case 0xF3:
            return 1;
        case 0xF2:
            return 2;
        default:
            return 0;
    }
}

// Lowest nibble first, one per byte, which keeps each byte below 0x80 as SysEx data requires.
// 0x01320061 goes out as 1, 6, 0, 0, 2, 3, 1, 0.
void appendNibbles(Bytes& out, uint32_t word) {
    for (std::size_t k = 0; k < kNibblesPerWord; ++k) {
        out.push_back(static_cast<uint8_t>((word >> (4 * k)) & 0x0F));
    }
}

// Lays out the fixed 13 bytes of a trace record. The wafer lot is big-endian, unlike the nibble
// words and the command frames: 0x00A1B2C3 becomes 00 A1 B2 C3. The bytes may have their top bit
// set, so they must go through pack7Bit before they are sent.
void appendRecord(Bytes& out, const QorSimulator::TraceRecord& record) {
    const uint8_t bytes[kTraceRecordLength] = {record.major,
                                               record.minor,
                                               record.build,
                                               record.letter,
                                               record.userCode,
                                               static_cast<uint8_t>(record.waferLot >> 24),
                                               static_cast<uint8_t>(record.waferLot >> 16),
                                               static_cast<uint8_t>(record.waferLot >> 8),
                                               static_cast<uint8_t>(record.waferLot),
                                               record.waferNumber,
                                               record.dieX,
                                               record.dieY,
                                               0};
    out.insert(out.end(), std::begin(bytes), std::end(bytes));
}

// Compares at an offset so that callers can skip the start byte. The size is tested first, so a
// message that is too short is simply no match.
bool startsWith(const Bytes& message, std::size_t offset, const uint8_t* prefix,
                std::size_t length) {
    return message.size() >= offset + length &&
           std::equal(prefix, prefix + length,
                      message.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

// The state and behaviour behind QorSimulator. It has to be owned by a shared_ptr, because
// attachLocked gives the service a weak reference to it. Methods ending in Locked expect the
// caller to hold the mutex; it is not recursive, so calling a method that takes the lock from one
// of them would deadlock.
struct QorSimulator::Core : std::enable_shared_from_this<Core> {
    // One piece of work for the worker. The kind decides which fields count: Incoming and Raw use
    // the bytes, ChannelWrite the channel and the bytes, Call the function. The generation is the
    // attachment the task belongs to.
    struct Task {
        enum class Kind { Incoming, ChannelWrite, Raw, Call };
        Kind kind = Kind::Incoming;
        uint64_t generation = 0;
        unsigned channel = 0;
        Bytes bytes;
        std::function<void()> call;
    };

    Core(std::shared_ptr<VirtualMidiService> midi, Model simulatedModel, Transport how,
         Profile family)
        : service(std::move(midi)),
          model(simulatedModel),
          transport(how),
          profile(std::move(family)),
          device(simulatedModel) {
        // Component 1 mirrors the firmware version text, so the two start in step: the default
        // "1.3.2.0.a" gives 0x01320061. restart and setFirmwareVersionText keep them so.
        components[0] = {0x01050000, 0x00000001, 0};
        components[1] = {packVersionText(versionText), 0x00000002, 0};
        receiverRecord = {2, 14, 3, 'b', 0, 0x00A1B2C3, 7, 21, 9};
    }

    uint8_t modelByte() const { return static_cast<uint8_t>(model); }

    // The caller holds the lock.
    std::string name() const {
        // A name set through the faults wins over the profile's list, which wins over the USB and
        // Bluetooth names. The list is indexed by the model byte, and a byte beyond its end takes
        // the first name.
        if (faults.presentedName) {
            return *faults.presentedName;
        }
        if (!profile.modelNames.empty()) {
            return modelByte() < profile.modelNames.size() ? profile.modelNames[modelByte()]
                                                           : profile.modelNames[0];
        }
        return transport == Transport::BluetoothLe ? kBluetoothName : usbName(model);
    }

    // ---- attachment (callers hold the lock) ----

    void attachLocked() {
        // Plugging in twice is harmless: the second call must not add another device or start a
        // new attachment.
        if (isPlugged) {
            return;
        }
        const std::string deviceName = name();
        // Listed only once its destination's handler is in place: a host that finds the device
        // may send to it at once, before this thread runs again.
        VirtualMidiService::DeviceOptions unlisted;
        unlisted.unlisted = true;
        refs = service->addDevice({deviceName,
                                   profile.manufacturer,
                                   profile.modelText,
                                   {{deviceName, {deviceName}, {deviceName}}}},
                                  unlisted);
        isPlugged = true;
        // Counted up before the handler below captures it, so that the handler carries the number
        // of this attachment and its bytes pass the check in onBytesFromHost.
        ++generation;
        resetParserLocked();
        // Channel bytes of an earlier attachment are not read on this one.
        for (Bytes& received : inbox) {
            received.clear();
        }
        for (unsigned c = 0; c < kCommandChannels; ++c) {
            // A frame cut off by an unplug must not be completed with the first bytes of the new
            // attachment, nor may the rest of a skipped payload swallow them.
            frameStream[c].clear();
            frameSkip[c] = 0;
        }
        // The handler holds the core weakly: it may run on the service's transmit thread after
        // the simulator is gone, and must then do nothing.
        std::weak_ptr<Core> weak = weak_from_this();
        // Captured by value: a delivery still under way for an earlier attachment then carries an
        // old number and is ignored.
        const uint64_t attachment = generation;
        service->setDestinationHandler(
            refs.destinations[0],
            [weak, attachment](MIDIEndpointRef, const VirtualMidiService::SentMessage& message) {
                if (auto core = weak.lock()) {
                    core->onBytesFromHost(attachment, message.bytes);
                }
            });
        service->listDevice(refs.device);
        changed.notify_all();
    }

    // Counting the generation up here, and not just on attaching, makes queued tasks, a held reply
    // and unsent fragments stale as soon as the device goes. The notification wakes a worker
    // waiting in holdUntilReleased so that it sees this.
    void detachLocked() {
        if (!isPlugged) {
            return;
        }
        service->removeDevice(refs.device);
        refs = {};
        isPlugged = false;
        ++generation;
        resetParserLocked();
        changed.notify_all();
    }

    // Drops half-received input, so that the first bytes of an attachment are not read as the rest
    // of a message begun on the one before.
    void resetParserLocked() {
        partial.clear();
        inSysEx = false;
        shortMessage.clear();
        runningStatus = 0;
    }

    // ---- receiving (on the service's transmit thread) ----

    void onBytesFromHost(uint64_t attachment, const Bytes& bytes) {
        std::lock_guard<std::mutex> guard(lock);
        if (attachment != generation || stopping) {
            return;
        }
        // Recognised from the delivered bytes before they are parsed, so it takes effect only when
        // the command arrives whole in one delivery.
        if (faults.rebootBeforeSendCompletes && isRebootCommandLocked(bytes)) {
            // Still inside the delivery, so the service has not completed the send yet.
            service->setSysexCompletion(refs.destinations[0],
                                        VirtualMidiService::SysexCompletion::Never);
        }
        // The lock is held across the whole delivery. If a message trips an unplug, the device is
        // detached before the worker can take the task just queued, so that message is logged but
        // never answered.
        for (uint8_t byte : bytes) {
            parseByteLocked(byte);
            // The byte count of the fault runs down from a positive number and is put to -1 when
            // it fires, which switches it off; zero and negative values mean no limit. It is set
            // to unplug after the byte has been parsed, so that byte still counts as received.
            if (faults.unplugAfterReceivedBytes > 0 && --faults.unplugAfterReceivedBytes == 0) {
                faults.unplugAfterReceivedBytes = -1;
                unplugOnReceive = true;
            }
            if (unplugOnReceive) {
                // Pulled out in the middle of the host's send: this runs on the MIDI service's
                // transmit thread, inside the delivery of the host's message.
                unplugOnReceive = false;
                detachLocked();
                return;
            }
        }
    }

    // The whole reboot command into the updater, addressed to this model; the caller holds the
    // lock.
    bool isRebootCommandLocked(const Bytes& m) const {
        // The length is tested first, which makes the fixed positions below valid to read.
        return m.size() == kRequestLength && m[0] == 0xF0 &&
               startsWith(m, 1, kMakerId.data(), kMakerId.size()) &&
               m[4] == profile.rebootFamily && m[5] == modelByte() && m[6] == kRebootCommand &&
               m[7] == 0 && m[8] == 0xF7;
    }

    // Counts one whole message received for the unplug switch; the caller holds the lock.
    void countReceivedLocked() {
        // Works like the byte countdown but only raises the flag: it runs inside the parser, and
        // the detaching is left to onBytesFromHost once the current byte is finished.
        if (faults.unplugAfterReceivedMessages > 0 && --faults.unplugAfterReceivedMessages == 0) {
            faults.unplugAfterReceivedMessages = -1;
            unplugOnReceive = true;
        }
    }

    // A state machine over single bytes, so a message may be spread over deliveries in any way. At
    // most one of the SysEx buffer and the short message is being filled. Only whole SysEx
    // messages become tasks; short messages are logged and counted but not answered.
    void parseByteLocked(uint8_t byte) {
        if (byte >= kFirstRealtimeStatus) {
            // Real-time bytes may come anywhere, even inside SysEx, and interrupt nothing.
            if (keepsLogs) log.push_back({byte});
            countReceivedLocked();
            changed.notify_all();
            return;
        }
        if (byte == kSysExStart) {
            // A new start byte abandons an unfinished message of either sort and cancels running
            // status.
            shortMessage.clear();
            runningStatus = 0;
            partial.assign(1, byte);
            inSysEx = true;
            return;
        }
        if (byte == kSysExEnd) {
            if (inSysEx) {
                partial.push_back(byte);
                completeLocked(std::move(partial));
                // The moved-from buffer is valid but its content is unspecified, so it is emptied
                // explicitly before the next message.
                partial.clear();
                inSysEx = false;
            }
            return;
        }
        if (byte & 0x80) {
            // Any other status ends an unfinished SysEx message, which is lost.
            inSysEx = false;
            partial.clear();
            // Channel statuses may be left out when repeated; system common ones cancel that
            // shortcut, so later data bytes without a status are ignored.
            runningStatus = byte < 0xF0 ? byte : 0;
            shortMessage.assign(1, byte);
            if (dataBytesAfter(byte) == 0) {
                logShortLocked();
            }
            return;
        }
        if (inSysEx) {
            if (partial.size() >= kMaxIncomingMessage) {
                // Leaving SysEx mode as well makes the remaining data bytes stray ones, dropped
                // below, and the end byte that follows completes nothing.
                inSysEx = false;
                partial.clear();
            } else {
                partial.push_back(byte);
            }
            return;
        }
        if (shortMessage.empty()) {
            if (runningStatus == 0) {
                return;  // a stray data byte
            }
            // Running status: after 90 3C 40, the bytes 3E 40 alone make a second message 90 3E
            // 40.
            shortMessage.assign(1, runningStatus);
        }
        shortMessage.push_back(byte);
        if (shortMessage.size() == dataBytesAfter(shortMessage[0]) + 1) {
            logShortLocked();
        }
    }

    void logShortLocked() {
        if (keepsLogs) log.push_back(shortMessage);
        shortMessage.clear();
        countReceivedLocked();
        changed.notify_all();
    }

    // Queues the task directly and not through enqueue, which would take the lock this caller
    // already holds. The generation is the current one, since the bytes have just arrived on it.
    void completeLocked(Bytes message) {
        if (keepsLogs) log.push_back(message);
        countReceivedLocked();
        tasks.push_back({Task::Kind::Incoming, generation, 0, std::move(message), {}});
        changed.notify_all();
    }

    // ---- the worker ----

    void run() {
        // Runs tasks one at a time in queue order, with the lock released while a task works
        // because the handlers take it themselves. On stopping it returns without running what is
        // still queued.
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            changed.wait(guard, [this] { return stopping || !tasks.empty(); });
            if (stopping) {
                return;
            }
            Task task = std::move(tasks.front());
            tasks.pop_front();
            // Set in the same locked stretch that empties the queue, so waitUntilIdle cannot see
            // an empty queue while a task is about to run.
            busy = true;
            // Everything this task sends belongs to the attachment it was queued on.
            taskGeneration = task.generation;
            guard.unlock();
            handle(task);
            guard.lock();
            busy = false;
            changed.notify_all();
        }
    }

    // Holds the reply being answered until the test releases it; false when the simulator
    // stops or the attachment the reply belongs to ends first.
    bool holdUntilReleased() {
        // Waits for the release counter to move on from its value at the start, and not for a
        // flag: a release meant for an earlier hold cannot let this one through, and no one has to
        // reset anything. Announcing the hold first lets waitUntilHolding see it.
        std::unique_lock<std::mutex> guard(lock);
        const uint64_t opened = releases;
        ++held;
        changed.notify_all();
        changed.wait(guard, [&] {
            return stopping || releases != opened || taskGeneration != generation;
        });
        --held;
        changed.notify_all();
        // A release and an unplug may both have happened by the time the worker wakes, so the
        // result is judged from the current state and not from what ended the wait.
        return !stopping && taskGeneration == generation;
    }

    // Waits ms milliseconds of the process-wide time scale; false when the simulator stops.
    bool pause(uint32_t ms) {
        // Waits on the condition variable instead of sleeping, so that stopping ends a long delay
        // at once. Other notifications do not shorten it. An unplug does not end it either; the
        // sending methods then find that the attachment is over.
        if (ms == 0) {
            return true;
        }
        std::unique_lock<std::mutex> guard(lock);
        auto length = std::chrono::nanoseconds(static_cast<int64_t>(ZqScaledNanoseconds(ms)));
        return !changed.wait_for(guard, length, [this] { return stopping; });
    }

    void handle(const Task& task) {
        switch (task.kind) {
            case Task::Kind::Incoming:
                handleIncoming(task);
                break;
            case Task::Kind::ChannelWrite:
                sendChannel(task.channel, task.bytes);
                break;
            case Task::Kind::Raw:
                emit(task.bytes);
                break;
            case Task::Kind::Call:
                task.call();
                break;
        }
    }

    void handleIncoming(const Task& task) {
        // Tries the known messages in turn: universal identity request, maker messages, vendor
        // request. What none of them takes goes to the unknown-SysEx hook. Some recognised
        // messages are dropped silently instead, such as a request meant for another model.
        UnknownSysExHook unknown;
        {
            std::lock_guard<std::mutex> guard(lock);
            // A message that arrived before an unplug died with the attachment.
            if (task.generation != generation || faults.silent) {
                return;
            }
            // Copied under the lock and called without it, so the hook may call back into the
            // simulator and may be replaced meanwhile.
            unknown = unknownHook;
        }
        const Bytes& m = task.bytes;
        // Byte 2, the device ID, is not compared, so a request to any ID is answered.
        if (m.size() == kUniversalRequestLength && m[1] == kUniversalNonRealtime &&
            m[3] == kGeneralInformation && m[4] == kIdentityRequest) {
            answerIdentity();
            return;
        }
        // The length test makes bytes 4 to 7 valid to read, though in a message of eight bytes
        // byte 7 is the end byte.
        if (startsWith(m, 1, kMakerId.data(), kMakerId.size()) && m.size() >= 8) {
            const uint8_t family = m[4];
            const uint8_t addressedModel = m[5];
            const uint8_t command = m[6];
            // Fragments go first and never reach the hook: receiveFragment checks family and model
            // itself and drops those that do not fit.
            if (command == kFragmentCommand) {
                receiveFragment(m);
                return;
            }
            // Dump messages carry the profile's own family byte, while the requests below are
            // matched with the separate request and reboot families. When receiveDump declines,
            // the message goes on through the tests that follow.
            if (family == profile.family && addressedModel == modelByte() &&
                receiveDump(m, command)) {
                return;
            }
            const bool request = family == profile.requestFamily;
            const bool reboot = family == profile.rebootFamily && command == kRebootCommand;
            if ((request || reboot) && addressedModel != modelByte()) {
                return;  // a request for another model of the family
            }
            if ((request || reboot) && m.size() == kRequestLength) {
                if (request && command == kVersionCommand && m[7] == 0 &&
                    profile.answersVersionQuery) {
                    bool silent = false;
                    {
                        std::lock_guard<std::mutex> guard(lock);
                        // Permanent silence is tested first and does not use up the countdown.
                        // With a count of 2 the first two queries go unanswered and the third gets
                        // its reply.
                        silent = faults.silentToVersionQueries;
                        if (!silent && faults.versionQueriesUnanswered > 0) {
                            --faults.versionQueriesUnanswered;
                            silent = true;
                        }
                    }
                    if (!silent) {
                        answerVersion();
                    }
                    return;
                }
                // An index past the last component does not match and ends up at the hook, not in
                // an empty reply.
                if (request && command == kComponentQueryCommand && m[7] < kComponentCount &&
                    profile.answersComponentQuery) {
                    answerComponent(m[7]);
                    return;
                }
                if (reboot && m[7] == 0 && profile.reboots) {
                    // As after a dump, the device goes a moment after the command: the host's
                    // send of it completes while the device is still there.
                    service->waitUntilIdle(1000);
                    // Runs on the worker, so further messages wait until the restart is done. A
                    // stop during the pause leaves the device as it is.
                    if (pause(kDumpEndPauseMs)) {
                        restart(Firmware::Updater, UseRebootDelay::Yes);
                    }
                    return;
                }
            }
        }
        if (profile.answersVendorRequest && m.size() == kVendorMessageLength &&
            startsWith(m, 1, kVendorPrefix.data(), kVendorPrefix.size()) &&
            m[4] == kVendorRequest) {
            answerVendor(m[5]);
            return;
        }
        if (unknown) {
            unknown(m);
        }
    }

    // ---- replies ----

    struct Snapshot {
        Faults faults;
        Firmware firmware = Firmware::Main;
        std::string versionText;
    };

    // Copies what an answer needs in one locked step, so its parts agree with each other even if a
    // test changes the settings while the answer is built or delayed.
    Snapshot snapshot() {
        std::lock_guard<std::mutex> guard(lock);
        return {faults, booted, versionText};
    }

    // Faults can replace the family and model bytes of replies. Whatever starts with makerHeader
    // is affected: version, component and dump answers and channel fragments.
    uint8_t replyFamily(const Faults& f) const { return f.replyFamily.value_or(profile.family); }
    uint8_t replyModel(const Faults& f) const { return f.replyModel.value_or(modelByte()); }

    Bytes makerHeader(const Faults& f, uint8_t command) const {
        return {kSysExStart,    kMakerId[0],   kMakerId[1], kMakerId[2],
                replyFamily(f), replyModel(f), command};
    }

    // The delay is spent on the worker, so it holds up later tasks too. If the device is unplugged
    // during it, emit drops the message.
    void reply(const Bytes& message, const Faults& f) {
        if (pause(f.replyDelayMs)) {
            emit(message);
        }
    }

    // Answers with two messages, the universal identity reply and then the maker's own, each after
    // its own reply delay. The family and model faults alter just the second; the first takes its
    // bytes straight from the profile and the model.
    void answerIdentity() {
        Snapshot s = snapshot();
        VersionParts parts;
        splitVersionText(s.versionText, parts);
        Bytes universal = {kSysExStart,      kUniversalNonRealtime,
                           kAllCallChannel,  kGeneralInformation,
                           kIdentityReply,   kMakerId[0],
                           kMakerId[1],      kMakerId[2],
                           profile.family,   0x00,
                           modelByte(),      0x00};
        // Four version numbers complete the message: 12 bytes so far, plus 4, plus the end byte
        // make 17. The mask keeps them valid as SysEx data, so 130 would go out as 2.
        for (unsigned number : parts.numbers) {
            universal.push_back(static_cast<uint8_t>(number & 0x7F));
        }
        universal.push_back(kSysExEnd);
        // Other requested lengths leave the reply as it is. The short form loses the last version
        // number and the long form gains a zero, both just before the end byte, so the message
        // stays well framed.
        if (s.faults.universalReplyLength == kUniversalReplyLength - 1) {
            universal.erase(universal.end() - 2);
        } else if (s.faults.universalReplyLength == kUniversalReplyLength + 1) {
            universal.insert(universal.end() - 1, 0x00);
        }
        reply(universal, s.faults);

        // Bytes 6 and 7 are not read by the host; the vezurozer sends zeros there.
        Bytes maker = {kSysExStart,           kMakerId[0],          kMakerId[1], kMakerId[2],
                       replyFamily(s.faults), replyModel(s.faults), 0x00,        0x00,
                       kIdentityMarker[0],    kIdentityMarker[1]};
        std::string text = s.versionText;
        if (s.faults.threeDotVersionText) {
            text.erase(std::min(text.size(), text.rfind('.')));
        }
        auto appendText = [&maker](const std::string& t) {
            for (char c : t) {
                // A byte with its top bit set would end the SysEx message early, so each character
                // is cut to seven bits.
                maker.push_back(static_cast<uint8_t>(c) & 0x7F);
            }
            maker.push_back(0x00);
        };
        appendText(profile.identityText);
        if (profile.fourTextIdentity) {
            // T1 and T3 carry the versions after a 10-character label; while the bootloader
            // runs T1 is the word "bootloader" alone and T3 the application's version.
            std::string bootloader;
            {
                std::lock_guard<std::mutex> guard(lock);
                bootloader = bootloaderVersionText;
            }
            if (s.firmware == Firmware::Main) {
                appendText(kVersionLabel + text);
                appendText("loader");
                appendText(kVersionLabel + bootloader);
            } else {
                appendText(kBootloaderWord);
                appendText("application");
                appendText(kVersionLabel + text);
            }
        } else {
            const std::string firmwareName =
                s.firmware == Firmware::Main ? kMainFirmwareName : kUpdaterFirmwareName;
            maker.insert(maker.end(), firmwareName.begin(), firmwareName.end());
            // Fills the firmware name's field with zeros up to where the version text begins. With
            // an 11-character identity text and a distance of 11 that is byte 10 + 11 + 11 = 32,
            // so a name starting at byte 22 has ten bytes; a longer one would be cut off here.
            maker.resize(kIdentityTextOffset + profile.identityText.size() +
                             profile.versionTextDistance,
                         0x00);
            appendText(text);
        }
        maker.push_back(kSysExEnd);
        reply(maker, s.faults);
    }

    // Both records are sent even with no transmitter; the byte before them says whether one is
    // present. Two records are 26 bytes, packed in four groups to 32, which makes a message of 7 +
    // 1 + 32 + 1 = 41 bytes.
    void answerVersion() {
        Faults f;
        Bytes payload;
        bool present = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            f = faults;
            present = transmitterIsPresent;
            appendRecord(payload, receiverRecord);
            appendRecord(payload, transmitterRecord);
        }
        // Cut before packing, to three whole groups: 21 bytes become 24, so the reply is short but
        // still cleanly packed.
        if (f.shortPayload) {
            payload.resize(kShortVersionPayload);
        }
        Bytes message = makerHeader(f, kVersionCommand);
        message.push_back(present ? 0x01 : 0x00);
        Bytes packed = pack7Bit(payload.data(), payload.size());
        message.insert(message.end(), packed.begin(), packed.end());
        message.push_back(kSysExEnd);
        reply(message, f);
    }

    // Header, index, three words of eight nibbles and the end byte make 7 + 1 + 24 + 1 = 33 bytes.
    // The index selects an array element and must have been checked by the caller, as
    // handleIncoming does.
    void answerComponent(uint8_t index) {
        Faults f;
        Component entry;
        {
            std::lock_guard<std::mutex> guard(lock);
            f = faults;
            entry = components[index];
        }
        Bytes message = makerHeader(f, kComponentReplyCommand);
        message.push_back(index);
        appendNibbles(message, entry.version);
        appendNibbles(message, entry.wordA);
        appendNibbles(message, entry.wordB);
        // Drops the last nibble of the third word and leaves a properly terminated message that is
        // one byte short.
        if (f.shortPayload) {
            message.pop_back();
        }
        message.push_back(kSysExEnd);
        reply(message, f);
    }

    // A code with no stored value is answered with 0, not ignored. Values are cut to seven bits on
    // the way out, though vendorValue returns them as they were set.
    void answerVendor(uint8_t code) {
        Faults f;
        uint8_t value = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            f = faults;
            auto found = vendorValues.find(code);
            value = found == vendorValues.end() ? 0 : found->second;
        }
        reply({kSysExStart, kVendorPrefix[0], kVendorPrefix[1], kVendorPrefix[2], kVendorReply,
               static_cast<uint8_t>(value & 0x7F), kSysExEnd},
              f);
    }

    // ---- the updater's file dump ----

    struct DumpState {
        bool active = false;
        uint32_t size = 0;
        std::string name;
        Bytes image;
        // The number expected in the next data message, running from 0 to 127 and then from 0
        // again, whereas packetIndex keeps counting: packet index 128 has number 0.
        uint8_t nextPacket = 0;
        int packetIndex = 0;     // data packets taken so far
        int faultAnswers = 0;    // fault answers given to the current packet
    };

    // The packet number is cut to seven bits here, so callers may pass one more than 127 and have
    // it wrap to 0.
    void answerDump(const Faults& f, uint8_t opcode, uint8_t packet) {
        Bytes message = makerHeader(f, opcode);
        message.push_back(packet & 0x7F);
        message.push_back(kSysExEnd);
        reply(message, f);
    }

    // Answers a dump message in the updater; false for anything else, which then goes its
    // usual way (the unknown-SysEx hook).
    bool receiveDump(const Bytes& m, uint8_t command) {
        // The command is tested before the firmware, so ordinary requests leave without taking the
        // lock. A dump command outside the updater is declined unless the profile takes dumps in
        // any firmware.
        if (command != kDumpHeaderCommand && command != kDumpDataCommand &&
            command != kDumpEndCommand && command != kDumpCancel) {
            return false;
        }
        Faults f;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (booted != Firmware::Updater && !profile.dumpInAnyFirmware) {
                return false;
            }
            f = faults;
        }
        switch (command) {
            case kDumpHeaderCommand:
                receiveDumpHeader(m, f);
                break;
            case kDumpDataCommand:
                receiveDumpPacket(m, f);
                break;
            case kDumpEndCommand:
                receiveDumpEnd();
                break;
            default: {  // the host gave up
                std::lock_guard<std::mutex> guard(lock);
                // Forgets the image gathered so far; no answer is sent, and lastDump keeps the
                // last dump that was finished.
                dump = DumpState{};
                break;
            }
        }
        return true;
    }

    // Applies the dump fault to the message with this index; true when the fault answered it
    // in place of the usual answer.
    bool dumpFaultAnswered(const Faults& f, int index, uint8_t packet) {
        int given = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            // Header and data messages are told apart by the index: the header is -1 and data
            // packets count from 0 without wrapping, so a fault can single out a packet late in a
            // long dump.
            if (f.dumpFault == Faults::DumpFault::None || index != f.dumpFaultPacket) {
                return false;
            }
            // Counts how often this packet has been answered by the fault. The count returns to
            // zero when a data packet is accepted. With NakTwice a data packet is refused at
            // counts 0 and 1, and its third sending goes on to the usual checks.
            given = dump.faultAnswers++;
        }
        switch (f.dumpFault) {
            case Faults::DumpFault::NakOnce:
            case Faults::DumpFault::NakTwice:
            case Faults::DumpFault::NakThrice: {
                const int naks = f.dumpFault == Faults::DumpFault::NakOnce   ? 1
                                 : f.dumpFault == Faults::DumpFault::NakTwice ? 2
                                                                              : 3;
                if (given < naks) {
                    answerDump(f, kDumpNak, packet);
                    return true;
                }
                return false;
            }
            case Faults::DumpFault::WaitThenAck:
                if (given == 0) {
                    answerDump(f, kDumpWait, packet);
                    // After the pause this returns false, so the caller carries on and sends the
                    // usual answer. If the simulator stops during the pause it returns true and
                    // nothing more is sent.
                    return !pause(kDumpWaitPauseMs);
                }
                return false;
            case Faults::DumpFault::WaitThenSilence:
                if (given == 0) {
                    answerDump(f, kDumpWait, packet);
                }
                // Later copies of the same packet are swallowed without any answer, since the
                // count is then above zero.
                return true;
            case Faults::DumpFault::UnknownOpcode:
                answerDump(f, kDumpUnknownOpcode, packet);
                return true;
            case Faults::DumpFault::Cancel:
                answerDump(f, kDumpCancel, packet);
                return true;
            case Faults::DumpFault::Unplug: {
                std::lock_guard<std::mutex> guard(lock);
                detachLocked();
                return true;
            }
            case Faults::DumpFault::AckOtherPacket:
            case Faults::DumpFault::None:
                // AckOtherPacket is not an answer in place of the usual one: receiveDumpPacket
                // checks and stores the packet, then alters the number in its ACK.
                return false;
        }
        return false;
    }

    void receiveDumpHeader(const Bytes& m, const Faults& f) {
        // Bytes 7 to 10 hold the file type, 11 to 14 the size and the rest up to the end byte the
        // name, which is empty at the minimum length of 16. A header that is too short or of
        // another type gets no answer and leaves a dump in progress alone.
        if (m.size() < kDumpHeaderMinimum ||
            !startsWith(m, 7, kDumpFileType.data(), kDumpFileType.size())) {
            return;
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            dump = DumpState{};
        }
        if (dumpFaultAnswered(f, -1, 0)) {
            return;
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            dump.active = true;
            // Seven bits per byte, lowest first: the bytes 00 02 00 00 mean 2 << 7 = 256.
            dump.size = uint32_t{m[11]} | uint32_t{m[12]} << 7 | uint32_t{m[13]} << 14 |
                        uint32_t{m[14]} << 21;
            dump.name.assign(m.begin() + 15, m.end() - 1);
            dump.faultAnswers = 0;
        }
        answerDump(f, kDumpAck, 0);
    }

    void receiveDumpPacket(const Bytes& m, const Faults& f) {
        // Byte 7 is the packet number, byte 8 the count, then the packed data, a checksum and the
        // end byte. Data without an accepted header is ignored, not refused.
        if (m.size() < kDumpDataMinimum) {
            return;
        }
        const uint8_t packet = m[7];
        int index = 0;
        uint8_t expected = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!dump.active) {
                return;
            }
            index = dump.packetIndex;
            expected = dump.nextPacket;
        }
        if (dumpFaultAnswered(f, index, packet)) {
            return;
        }
        // The count byte holds one less than the number of packed bytes, so 0 to 127 stand for 1
        // to 128. A count byte of 7 means eight packed bytes, seven data bytes, in a message of 11
        // + 8 = 19.
        const std::size_t count = std::size_t{m[8]} + 1;
        uint8_t checksum = 0;
        if (m.size() == kDumpDataMinimum + count) {
            for (std::size_t i = 0; i < count; ++i) {
                checksum ^= m[9 + i];
            }
        }
        // The length comes first in the test: only when it is right is byte 9 + count the checksum
        // and inside the message. A repeated or skipped number gets a NAK too, and nothing is
        // stored, so the host can send the expected packet again.
        if (m.size() != kDumpDataMinimum + count || checksum != m[9 + count] ||
            packet != expected) {
            answerDump(f, kDumpNak, packet);
            return;
        }
        // Groups of a high-bit byte and up to seven low bytes; the last group may be short.
        Bytes data;
        // Ten packed bytes are one full group and one of two: seven data bytes and one more.
        // Unlike pack7Bit, the short group is not padded, so the image gets exactly the bytes that
        // were sent.
        for (std::size_t group = 0; group < count; group += 8) {
            const uint8_t high = m[9 + group];
            for (std::size_t i = 1; i < 8 && group + i < count; ++i) {
                data.push_back(static_cast<uint8_t>(m[9 + group + i] |
                                                    (((high >> (7 - i)) & 1) << 7)));
            }
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            dump.image.insert(dump.image.end(), data.begin(), data.end());
            dump.nextPacket = static_cast<uint8_t>((packet + 1) & 0x7F);
            ++dump.packetIndex;
            dump.faultAnswers = 0;
        }
        // The packet has been stored by now; just the number in the answer is off by one.
        const bool otherNumber = f.dumpFault == Faults::DumpFault::AckOtherPacket &&
                                 index == f.dumpFaultPacket;
        answerDump(f, kDumpAck, otherNumber ? static_cast<uint8_t>(packet + 1) : packet);
    }

    void receiveDumpEnd() {
        {
            std::lock_guard<std::mutex> guard(lock);
            // An end message without a dump in progress is ignored, so it neither replaces the
            // last image nor restarts the device.
            if (!dump.active) {
                return;
            }
            lastDump = std::move(dump.image);
            lastDumpName = dump.name;
            dump = DumpState{};
            ++dumpsEnded;
            if (versionAfterDump) {
                // A version meant to follow a dump becomes the one for the next restart and
                // replaces one set with setVersionAfterReboot. Moving from an optional leaves it
                // engaged, hence the reset; without it the next dump would bring a spent value.
                versionAfterReboot = std::move(versionAfterDump);
                versionAfterDump.reset();
            }
            // Wakes waitForDumps here, before the restart below, so a test sees the finished dump
            // while the old firmware may still be attached.
            changed.notify_all();
        }
        // The updater writes the image and starts the new firmware a moment after the end
        // message: the host's send of it completes while the device is still there.
        if (!profile.restartAfterDump) {
            return;
        }
        service->waitUntilIdle(1000);
        if (pause(kDumpEndPauseMs)) {
            restart(Firmware::Main, UseRebootDelay::Yes);
        }
    }

    // ---- rebooting ----

    enum class UseRebootDelay { No, Yes };

    // Detaches, waits and attaches again under a new generation. It runs on the worker for the
    // host's commands and on the caller's thread for QorSimulator::reboot. A simulator that was
    // not plugged in is plugged in when this returns, unless it is stopping.
    void restart(Firmware into, UseRebootDelay delay) {
        uint32_t waitMs = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            detachLocked();
            waitMs = delay == UseRebootDelay::Yes ? rebootDelayMs : 0;
        }
        // Waits without the lock held by this method, so that tests can look at the detached
        // device. A stop leaves it detached.
        if (!pause(waitMs)) {
            return;
        }
        std::lock_guard<std::mutex> guard(lock);
        if (stopping) {
            return;
        }
        // Applied while the device is away, before it is attached again, so a host never sees the
        // new version on the old attachment. Component 1 is packed anew to match.
        if (versionAfterReboot) {
            versionText = *versionAfterReboot;
            components[1].version = packVersionText(versionText);
            versionAfterReboot.reset();
        }
        booted = into;
        ++reboots;
        attachLocked();
    }

    // ---- channels ----

    void receiveFragment(const Bytes& m) {
        // Fragments for another model or of an unknown channel are dropped without a reply. The
        // sequence and index bytes, 8 and 9, are not read: data is taken in the order it arrives.
        if (m.size() < kMinimumFragmentLength || m[4] != profile.family || m[5] != modelByte() ||
            m[7] >= kChannelCount) {
            return;
        }
        const unsigned channel = m[7];
        // Two nibbles, high one first, hold the length less one: 0x0D and 0x01 give 0xD1 + 1 =
        // 210.
        const std::size_t length = ((m[10] & 0x0Fu) << 4 | (m[11] & 0x0Fu)) + 1;
        Bytes data =
            unpack7Bit(m.data() + kFragmentHeaderLength, m.size() - kFragmentHeaderLength - 1);
        if (data.size() < length) {
            return;  // the header promises more data than the fragment holds
        }
        data.resize(length);
        ChannelHandler handler;
        {
            std::lock_guard<std::mutex> guard(lock);
            // Looked at again under the lock: an unplug and a replug since the task was taken
            // (on the host's threads) began an attachment whose channels never carried this.
            if (taskGeneration != generation) {
                return;
            }
            // With a handler set the data goes to it and never to the inbox, so readChannel sees
            // nothing on that channel. The handler is copied and called after the lock is
            // released, because onCommandBytes takes the lock itself.
            handler = channelHandlers[channel];
            if (!handler) {
                inbox[channel].insert(inbox[channel].end(), data.begin(), data.end());
                changed.notify_all();
                return;
            }
        }
        handler(data);
    }

    void sendChannel(unsigned channel, const Bytes& bytes) {
        // Cuts the bytes into fragments of up to 210, so 500 bytes go as 210, 210 and 80. The
        // fragments are built in full first and the fragment fault is applied to the list, since
        // dropping, doubling or swapping needs them side by side.
        Faults f;
        uint8_t sequence = 0;
        uint32_t intervalMs = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            f = faults;
            // One number per call, shared by its fragments; the index tells them apart. It is used
            // up even if the device goes before the fragments do. The byte wraps at 256 and the
            // mask at 128, so the visible sequence has no jump.
            sequence = sendSequence[channel]++;
            intervalMs = fragmentIntervalMs;
        }
        std::vector<Bytes> fragments;
        std::size_t index = 0;
        for (std::size_t offset = 0; offset < bytes.size(); offset += kMaxFragmentData, ++index) {
            const std::size_t length = std::min(kMaxFragmentData, bytes.size() - offset);
            const bool faulty = index == f.faultyFragment;
            const uint8_t fragmentSequence =
                faulty && f.fragmentFault == Faults::FragmentFault::WrongSequence
                    ? static_cast<uint8_t>(sequence + 1)
                    : sequence;
            Bytes fragment = makerHeader(f, kFragmentCommand);
            fragment.push_back(static_cast<uint8_t>(channel));
            fragment.push_back(fragmentSequence & kSequenceMask);
            fragment.push_back(static_cast<uint8_t>(index & 0x7F));
            fragment.push_back(static_cast<uint8_t>(((length - 1) >> 4) & 0x0F));
            fragment.push_back(static_cast<uint8_t>((length - 1) & 0x0F));
            Bytes packed = pack7Bit(bytes.data() + offset, length);
            fragment.insert(fragment.end(), packed.begin(), packed.end());
            fragment.push_back(kSysExEnd);
            fragments.push_back(std::move(fragment));
        }
        const std::size_t k = f.faultyFragment;
        // A faulty index beyond the last fragment changes nothing, and Reorder has no effect on
        // the last one, which has no neighbour to swap with.
        if (k < fragments.size()) {
            switch (f.fragmentFault) {
                case Faults::FragmentFault::Drop:
                    fragments.erase(fragments.begin() + static_cast<std::ptrdiff_t>(k));
                    break;
                case Faults::FragmentFault::Duplicate:
                    fragments.insert(fragments.begin() + static_cast<std::ptrdiff_t>(k),
                                     fragments[k]);
                    break;
                case Faults::FragmentFault::Reorder:
                    if (k + 1 < fragments.size()) {
                        std::swap(fragments[k], fragments[k + 1]);
                    }
                    break;
                case Faults::FragmentFault::None:
                case Faults::FragmentFault::WrongSequence:
                    break;
            }
        }
        for (std::size_t i = 0; i < fragments.size(); ++i) {
            // The pause between two fragments keeps the vezurozer from filling the host's
            // reassembly ring faster than it is read; after the last one the next task (the
            // answer to the next command) goes at once, as the device's does.
            if (!emit(fragments[i]) || (i + 1 < fragments.size() && !pause(intervalMs))) {
                return;
            }
        }
    }

    // ---- command frames (worker thread) ----

    // Cuts a command channel's bytes into frames and answers each.
    void onCommandBytes(unsigned channel, const Bytes& data) {
        // Frames and fragments need not line up: a frame may span several and one fragment may
        // hold several frames. Unfinished bytes stay in the channel's stream until more arrive.
        // Complete frames are gathered under the lock and answered after it is released, because
        // answering sends and may wait.
        std::vector<Frame> complete;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (taskGeneration != generation) {
                return;
            }
            Bytes& stream = frameStream[channel];
            stream.insert(stream.end(), data.begin(), data.end());
            std::size_t used = 0;
            for (;;) {
                // Eats the rest of an oversized payload before looking for a header. After a
                // header announcing 70000 bytes, 210 more bytes leave 69790 to skip, and the loop
                // ends until the next ones come.
                if (frameSkip[channel] > 0) {
                    const std::size_t n =
                        static_cast<std::size_t>(std::min<uint64_t>(frameSkip[channel],
                                                                     stream.size() - used));
                    used += n;
                    frameSkip[channel] -= n;
                    if (frameSkip[channel] > 0) {
                        break;
                    }
                }
                if (stream.size() - used < kFrameHeaderLength) {
                    break;
                }
                Frame frame;
                frame.direction = Frame::Direction::FromHost;
                frame.type = readU32(stream, used);
                frame.length = readU32(stream, used + 4);
                if (frame.length > kMaxFrameLength) {
                    // Too long to hold: logged and answered with its header alone.
                    used += kFrameHeaderLength;
                    // The frame keeps its announced length but has an empty payload, and it is
                    // answered now, before its payload has arrived. The payload is consumed by the
                    // skip at the top of the loop.
                    frameSkip[channel] = frame.length;
                } else if (stream.size() - used - kFrameHeaderLength < frame.length) {
                    break;
                } else {
                    const auto start = stream.begin() +
                                       static_cast<std::ptrdiff_t>(used + kFrameHeaderLength);
                    frame.payload.assign(start, start + frame.length);
                    used += kFrameHeaderLength + frame.length;
                }
                if (keepsLogs) frameLog[channel].push_back(frame);
                complete.push_back(std::move(frame));
            }
            // Removed once after the loop, not frame by frame, so the offsets used above stay
            // valid while frames are cut.
            stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(used));
            changed.notify_all();
        }
        for (const Frame& frame : complete) {
            answerFrame(channel, frame);
        }
    }

    // Little-endian, so 01 00 00 00 reads as 1. The caller makes sure that four bytes are there.
    static uint32_t readU32(const Bytes& bytes, std::size_t offset) {
        return static_cast<uint32_t>(bytes[offset]) |
               static_cast<uint32_t>(bytes[offset + 1]) << 8 |
               static_cast<uint32_t>(bytes[offset + 2]) << 16 |
               static_cast<uint32_t>(bytes[offset + 3]) << 24;
    }

    static void appendU32(Bytes& out, uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) {
            out.push_back(static_cast<uint8_t>(value >> shift));
        }
    }

    void answerFrame(unsigned channel, const Frame& frame) {
        using Kind = Faults::ReplyFault::Kind;
        // Gathers the fault rules that match, lets the device carry out the command, then shapes
        // and sends the reply, followed by its events. The rules are copied, so a test may replace
        // the faults while a reply is delayed or held.
        std::vector<Faults::ReplyFault> matched;
        Faults::SymbolTableCheck check = Faults::SymbolTableCheck::Exact;
        uint32_t sizeExcess = 0;
        std::optional<std::size_t> emptyBefore;
        {
            std::lock_guard<std::mutex> guard(lock);
            for (Faults::ReplyFault& rule : faults.replyFaults) {
                // A positive count is used up one match at a time, zero is spent and a negative
                // one never runs out. A rule without a command matches each command on its
                // channel. Matching costs a use even when another rule then suppresses the reply.
                if (rule.channel == channel && (!rule.command || *rule.command == frame.type) &&
                    rule.times != 0) {
                    matched.push_back(rule);
                    if (rule.times > 0) {
                        --rule.times;
                    }
                }
            }
            check = faults.symbolTableCheck;
            sizeExcess = faults.symbolTableSizeExcess;
            emptyBefore = faults.frames[channel].emptyMessageBeforeReply;
        }
        auto has = [&](Kind kind) {
            return std::any_of(matched.begin(), matched.end(),
                               [kind](const Faults::ReplyFault& r) { return r.kind == kind; });
        };
        auto first = [&](Kind kind) {
            // Call this only after has() found the same kind: with no match it would dereference
            // the end of the list.
            return *std::find_if(matched.begin(), matched.end(),
                                 [kind](const Faults::ReplyFault& r) { return r.kind == kind; });
        };
        // The command never reaches the device, so its state is unchanged. With Drop, further
        // down, the command is carried out and its events are sent, but not the reply.
        if (has(Kind::NoReply)) {
            return;
        }
        std::optional<int32_t> refusal;
        if (has(Kind::NegativeStatus)) {
            refusal = first(Kind::NegativeStatus).status;
        }
        // Called without the lock: the command device has a mutex of its own. The state has
        // changed from here on, even if the reply is then held, cut or lost.
        QorCommandDevice::Outcome outcome =
            device.handle(channel, frame.type, frame.payload, refusal, check, sizeExcess);
        Bytes& payload = outcome.reply;
        uint32_t type = kReplyType;
        uint32_t delayMs = 0;
        for (const Faults::ReplyFault& rule : matched) {
            switch (rule.kind) {
                case Kind::Longer:
                    payload.resize(payload.size() + rule.bytes, 0);
                    break;
                case Kind::Shorter:
                    // Clamped to the payload's size, so asking for more bytes than there are
                    // leaves an empty payload instead of wrapping below zero.
                    payload.resize(payload.size() - std::min(rule.bytes, payload.size()));
                    break;
                case Kind::WrongType:
                    type = channel == kEditorChannel ? kEditorWrongType : kLibrarianWrongType;
                    break;
                case Kind::Delay:
                    // Delays of several matching rules add up.
                    delayMs += rule.delayMs;
                    break;
                default:
                    break;
            }
        }
        if (!has(Kind::Drop)) {
            // The hold comes before the delay, so the delay starts only when the test has released
            // the reply. If the attachment ends meanwhile, the events are dropped together with
            // the reply.
            if (has(Kind::Hold) && !holdUntilReleased()) {
                return;
            }
            if (!pause(delayMs)) {
                return;
            }
            if (emptyBefore) {
                sendFrameOut(channel, 0, Bytes(*emptyBefore, 0));
            }
            if (has(Kind::UnplugMidReply)) {
                // The device is gone after this, so neither events nor a duplicate follow.
                sendPartialFrame(channel, type, payload, first(Kind::UnplugMidReply).bytes);
                return;
            }
            if (has(Kind::HoldRest)) {
                if (!sendFrameInTwo(channel, type, payload, first(Kind::HoldRest).bytes)) {
                    return;
                }
            } else {
                sendFrameOut(channel, type, payload);
            }
            if (has(Kind::Duplicate)) {
                sendFrameOut(channel, type, payload);
            }
        }
        // Events follow the reply, echoes of the host's write first. They go out on the editor
        // channel whichever channel the command came on.
        for (const QorCommandDevice::Event& event : outcome.echoes) {
            sendEventNow(event);
        }
        for (const QorCommandDevice::Event& event : outcome.events) {
            sendEventNow(event);
        }
    }

    static Bytes frameBytes(uint32_t type, const Bytes& payload) {
        Bytes bytes;
        appendU32(bytes, type);
        appendU32(bytes, static_cast<uint32_t>(payload.size()));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    }

    // Records the frame as meant, with its whole payload, before any cutting. A frame that an
    // unplug breaks off therefore appears in full in the log. The notification comes with or
    // without logging.
    void logSent(unsigned channel, uint32_t type, const Bytes& payload) {
        std::lock_guard<std::mutex> guard(lock);
        if (keepsLogs) {
            frameLog[channel].push_back({Frame::Direction::ToHost, type,
                                         static_cast<uint32_t>(payload.size()), payload});
        }
        changed.notify_all();
    }

    // Sends one frame on a command channel, cut where the frame faults say; pulls the device
    // out when the channel's frame count runs out.
    void sendFrameOut(unsigned channel, uint32_t type, const Bytes& payload) {
        std::vector<std::size_t> cuts;
        {
            std::lock_guard<std::mutex> guard(lock);
            // Checked before logging, so a frame for an attachment that has ended leaves no entry
            // in the log.
            if (!isPlugged || taskGeneration != generation) {
                return;
            }
            cuts = faults.frames[channel].splitAt;
        }
        logSent(channel, type, payload);
        const Bytes bytes = frameBytes(type, payload);
        std::sort(cuts.begin(), cuts.end());
        std::size_t start = 0;
        for (std::size_t cut : cuts) {
            // Positions count from the start of the frame, its 8-byte header included. Those at 0,
            // repeated or at or past the end make no empty piece: 8, 4 and 8 cut a 20-byte frame
            // into 4, 4 and 12 bytes. Each piece is a channel message with its own sequence
            // number.
            if (cut > start && cut < bytes.size()) {
                sendChannel(channel, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                           bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
                start = cut;
            }
        }
        sendChannel(channel, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end()));
        bool unplugNow = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            // A reference into the live faults, so the countdown carries on across frames. It is
            // set to -1 when it runs out and the unplugging happens after the lock is released,
            // since unplugAfterSending takes it.
            int& count = faults.frames[channel].unplugAfterFrames;
            if (count > 0 && --count == 0) {
                count = -1;
                unplugNow = true;
            }
        }
        if (unplugNow) {
            unplugAfterSending();
        }
    }

    // The first `count` bytes of a frame (0: half of it), then the device is pulled out.
    void sendPartialFrame(unsigned channel, uint32_t type, const Bytes& payload,
                          std::size_t count) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!isPlugged || taskGeneration != generation) {
                return;
            }
        }
        logSent(channel, type, payload);
        Bytes bytes = frameBytes(type, payload);
        // The count includes the header. With 0, a frame without payload is cut at 4 of its 8
        // bytes, in the middle of the header.
        bytes.resize(count == 0 ? bytes.size() / 2 : std::min(count, bytes.size()));
        if (!bytes.empty()) {
            sendChannel(channel, bytes);
        }
        unplugAfterSending();
    }

    // The first `count` bytes of a frame (0: half of it), then, once the test releases it, the
    // rest; false when the attachment ended before the rest could go.
    bool sendFrameInTwo(unsigned channel, uint32_t type, const Bytes& payload,
                        std::size_t count) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!isPlugged || taskGeneration != generation) {
                return false;
            }
        }
        logSent(channel, type, payload);
        const Bytes bytes = frameBytes(type, payload);
        // A count at or past the frame's length sends the whole frame first; the hold below still
        // applies, and nothing is left to send after it.
        const std::size_t cut = count == 0 ? bytes.size() / 2 : std::min(count, bytes.size());
        const auto middle = bytes.begin() + static_cast<std::ptrdiff_t>(cut);
        if (cut != 0) {
            sendChannel(channel, Bytes(bytes.begin(), middle));
        }
        if (!holdUntilReleased()) {
            return false;
        }
        if (cut < bytes.size()) {
            sendChannel(channel, Bytes(middle, bytes.end()));
        }
        return true;
    }

    void unplugAfterSending() {
        // What is already on the wire reaches the host before the device disappears.
        service->waitUntilIdle(1000);
        std::lock_guard<std::mutex> guard(lock);
        // Compared again after the wait: if the device was unplugged and plugged in again
        // meanwhile, the new attachment must stay.
        if (taskGeneration == generation) {
            detachLocked();
        }
    }

    void sendEventNow(const QorCommandDevice::Event& event) {
        std::optional<std::size_t> length;
        {
            std::lock_guard<std::mutex> guard(lock);
            length = faults.eventPayloadLength;
        }
        // Cut or zero-filled to the length the faults ask for, on a copy, so the event itself
        // stays whole.
        Bytes payload = event.payload;
        if (length) {
            payload.resize(*length, 0);
        }
        sendFrameOut(kEditorChannel, event.type, payload);
    }

    // Queues a call on the worker behind everything queued so far.
    void enqueueCall(std::function<void()> call) {
        Task task;
        task.kind = Task::Kind::Call;
        task.call = std::move(call);
        enqueue(std::move(task));
    }

    // The device's state has already changed on the caller's thread; only the message waits its
    // turn behind queued work. False means there was no event. The lambda may hold a plain pointer
    // because the worker is joined before the core goes.
    bool sendEvent(std::optional<QorCommandDevice::Event> event) {
        if (!event) {
            return false;
        }
        enqueueCall([this, e = std::move(*event)] { sendEventNow(e); });
        return true;
    }

    // ---- sending ----

    // Sends one message to the host shaped by the packet faults; false when the device is not
    // (or no longer) attached.
    bool emit(const Bytes& message) {
        Faults f;
        MIDIEndpointRef source = 0;
        {
            // The settings and the source are copied here, because the packets are injected
            // without the lock.
            std::lock_guard<std::mutex> guard(lock);
            // A message of an attachment that has ended is dropped with it, even when the
            // device has been plugged in again meanwhile.
            if (!isPlugged || stopping || taskGeneration != generation) {
                return false;
            }
            // Zero means that the device goes before this message, which is lost. A positive count
            // is run down after sending, further below, and -1 is off.
            if (faults.unplugAfterMessages == 0) {
                faults.unplugAfterMessages = -1;
                detachLocked();
                return false;
            }
            f = faults;
            source = refs.sources[0];
        }
        Bytes wire;
        const bool sysex = !message.empty() && message.front() == kSysExStart;
        for (std::size_t i = 0; i < message.size(); ++i) {
            // Clocks go between bytes of a SysEx message, never before its first: with 3, a
            // message of nine bytes gets one before bytes 3 and 6 and grows to eleven.
            if (sysex && f.realtimeEvery != 0 && i != 0 && i % f.realtimeEvery == 0) {
                wire.push_back(kTimingClock);
            }
            wire.push_back(message[i]);
        }
        std::vector<std::size_t> cuts = f.splitAt;
        std::sort(cuts.begin(), cuts.end());
        std::size_t start = 0;
        for (std::size_t cut : cuts) {
            // Positions count in the bytes as sent, inserted clocks included. As with frames,
            // those that would make an empty piece are passed over.
            if (cut > start && cut < wire.size()) {
                service->injectPackets(source,
                                       {Bytes(wire.begin() + static_cast<std::ptrdiff_t>(start),
                                              wire.begin() + static_cast<std::ptrdiff_t>(cut))});
                start = cut;
            }
        }
        service->injectPackets(
            source, {Bytes(wire.begin() + static_cast<std::ptrdiff_t>(start), wire.end())});

        bool unplugNow = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (faults.unplugAfterMessages > 0 && --faults.unplugAfterMessages == 0) {
                faults.unplugAfterMessages = -1;
                unplugNow = true;
            }
        }
        if (unplugNow) {
            // What is already on the wire reaches the host before the device disappears.
            service->waitUntilIdle(1000);
            std::lock_guard<std::mutex> guard(lock);
            detachLocked();
        }
        // True even if the device was just pulled out, since this message did go; the next call
        // returns false.
        return true;
    }

    void enqueue(Task task) {
        std::lock_guard<std::mutex> guard(lock);
        // Stamps the current attachment over whatever the caller put in. Work queued while the
        // device is unplugged thus belongs to no later attachment and is dropped after the next
        // plug.
        task.generation = generation;
        tasks.push_back(std::move(task));
        changed.notify_all();
    }

    std::shared_ptr<VirtualMidiService> service;
    const Model model;
    const Transport transport;
    const Profile profile;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    bool stopping = false;
    bool keepsLogs = true;  // received messages and the frame log

    VirtualMidiService::DeviceRefs refs;
    bool isPlugged = false;
    // Goes up on attaching and on detaching, so an equal number means that the same attachment has
    // lasted without a break.
    uint64_t generation = 0;
    // The attachment of the task the worker is running (worker thread, under the lock).
    uint64_t taskGeneration = 0;
    // Raised by the byte or message countdown and acted on in onBytesFromHost after the current
    // byte.
    bool unplugOnReceive = false;

    Bytes partial;
    bool inSysEx = false;
    Bytes shortMessage;
    uint8_t runningStatus = 0;

    Firmware booted = Firmware::Main;
    std::string versionText = "1.3.2.0.a";
    std::string bootloaderVersionText = "1.0.0.0.a";
    std::array<Component, kComponentCount> components{};
    TraceRecord receiverRecord;
    TraceRecord transmitterRecord;
    bool transmitterIsPresent = false;
    std::map<uint8_t, uint8_t> vendorValues;
    // Taken by the next restart and then cleared. versionAfterDump waits for the end of a dump and
    // moves here.
    std::optional<std::string> versionAfterReboot;
    std::optional<std::string> versionAfterDump;
    uint32_t rebootDelayMs = kDefaultRebootDelayMs;
    unsigned reboots = 0;

    Faults faults;
    UnknownSysExHook unknownHook;

    DumpState dump;
    Bytes lastDump;
    std::string lastDumpName;
    unsigned dumpsEnded = 0;

    // Kept across attachments: neither attaching nor detaching resets the sequence numbers.
    std::array<uint8_t, kChannelCount> sendSequence{};
    std::array<Bytes, kChannelCount> inbox;
    std::array<ChannelHandler, kChannelCount> channelHandlers;
    uint32_t fragmentIntervalMs = kDefaultFragmentIntervalMs;

    QorCommandDevice device;
    std::array<Bytes, kCommandChannels> frameStream;
    // Payload bytes of an oversized frame still to be thrown away on each command channel.
    std::array<uint64_t, kCommandChannels> frameSkip{};
    std::array<std::vector<Frame>, kCommandChannels> frameLog;

    std::vector<Bytes> log;
    std::deque<Task> tasks;
    bool busy = false;
    // Replies waiting at the Hold fault, and the number of releases asked for so far.
    unsigned held = 0;
    uint64_t releases = 0;
    std::thread worker;
};

QorSimulator::QorSimulator(std::shared_ptr<VirtualMidiService> service, Model model,
                           Transport transport)
    : core_(std::make_shared<Core>(std::move(service), model, transport, Profile{})) {
    Core* core = core_.get();
    // Started only now, when the shared pointer owns the core: a restart on the worker calls
    // weak_from_this. The thread gets a plain pointer, since a shared one would keep the core
    // alive from its own thread; the destructor's join keeps the pointer valid.
    core_->worker = std::thread([core] { core->run(); });
}

QorSimulator::QorSimulator(std::shared_ptr<VirtualMidiService> service, const Profile& profile,
                           uint8_t modelByte)
    : core_(std::make_shared<Core>(std::move(service), static_cast<Model>(modelByte),
                                   Transport::Usb, profile)) {
    // The model byte was cast to Model unchecked, so it may match no enumerator. It serves as an
    // index into the profile's names and as the model byte of messages.
    Core* core = core_.get();
    core_->worker = std::thread([core] { core->run(); });
}

// The identity text has 11 characters and the distance is 11, which puts the version text at byte
// 32. With the vendor request switched off, such a message goes to the unknown-SysEx hook.
QorSimulator::Profile QorSimulator::ZorbelProfile() {
    Profile p;
    p.family = 0x22;
    p.modelNames = {"Marlok V 30", "Marlok V 60",    "Marlok V 120",
                    "Marlok V 240", "Marlok V 240HC", "Marlok V 20"};
    p.manufacturer = "Corvalt";
    p.modelText = "Marlok V";
    p.identityText = "Marlok V 00";
    p.versionTextDistance = 11;
    p.answersVendorRequest = false;
    return p;
}

QorSimulator::Profile QorSimulator::CabinetProfile() {
    Profile p;
    // The names are listed in order of the model byte, so model 2 takes the third one.
    p.family = 0x23;
    p.modelNames = {"Holbrek 112", "Holbrek 112 Plus", "Holbrek 212 Plus"};
    p.manufacturer = "Corvalt";
    p.modelText = "Holbrek";
    p.identityText = "Holbrek 112";
    p.versionTextDistance = 11;
    // Its component query carries 0x22, its reboot command its own family byte.
    p.rebootFamily = 0x23;
    p.answersVersionQuery = false;
    p.answersVendorRequest = false;
    return p;
}

QorSimulator::Profile QorSimulator::FootControllerProfile() {
    Profile p;
    p.family = 0x11;
    p.modelNames = {"Kolvy 3", "Kolvy 3", "Kolvy 3", "Kolvy 3"};
    p.manufacturer = "Corvalt";
    p.modelText = "Kolvy 3";
    p.identityText = "Kolvy 3 MK3";
    // These devices name the running firmware through labelled texts, so the version text distance
    // does not apply. With queries and reboot switched off, those requests reach the hook; dumps
    // are taken whatever firmware runs and leave the device attached afterwards.
    p.fourTextIdentity = true;
    p.answersVersionQuery = false;
    p.answersComponentQuery = false;
    p.answersVendorRequest = false;
    p.reboots = false;
    p.dumpInAnyFirmware = true;
    p.restartAfterDump = false;
    return p;
}

QorSimulator::Profile QorSimulator::FootControllerAccessoryProfile() {
    Profile p = FootControllerProfile();
    p.family = 0x21;
    p.modelNames = {"VEXIL CONTROL", "VEXIL CONTROL", "VEXIL CONTROL", "VEXIL CONTROL"};
    p.modelText = "Vexil Control";
    // The trailing space fills the text to 11 characters, which puts its NUL at byte 21 like the
    // other profiles' texts here.
    p.identityText = "Vexil Ctrl ";
    return p;
}

QorSimulator::~QorSimulator() {
    {
        std::lock_guard<std::mutex> guard(core_->lock);
        // Set under the lock so that the worker cannot miss it between testing its condition and
        // going to sleep.
        core_->stopping = true;
        core_->changed.notify_all();
    }
    // Joined without the lock, which the worker needs in order to finish. It must come before the
    // core is released: destroying a thread that is still joinable ends the process.
    core_->worker.join();
    std::lock_guard<std::mutex> guard(core_->lock);
    // Done last, when no restart on the worker can attach the device again.
    core_->detachLocked();
}

void QorSimulator::plug() {
    std::lock_guard<std::mutex> guard(core_->lock);
    core_->attachLocked();
}

void QorSimulator::unplug() {
    std::lock_guard<std::mutex> guard(core_->lock);
    core_->detachLocked();
}

bool QorSimulator::plugged() const {
    std::lock_guard<std::mutex> guard(core_->lock);
    return core_->isPlugged;
}

MIDIDeviceRef QorSimulator::device() const {
    std::lock_guard<std::mutex> guard(core_->lock);
    return core_->refs.device;
}

MIDIEndpointRef QorSimulator::source() const {
    std::lock_guard<std::mutex> guard(core_->lock);
    // 0 while unplugged, when the endpoint lists are empty and must not be indexed.
    return core_->isPlugged ? core_->refs.sources[0] : 0;
}

MIDIEndpointRef QorSimulator::destination() const {
    std::lock_guard<std::mutex> guard(core_->lock);
    return core_->isPlugged ? core_->refs.destinations[0] : 0;
}

std::string QorSimulator::endpointName() const {
    std::lock_guard<std::mutex> guard(core_->lock);
    return core_->name();
}

QorSimulator::Model QorSimulator::model() const {
    return core_->model;
}

uint32_t QorSimulator::midiDeviceId() const {
    // The family byte sits above a 16-bit model number: family 0x23 with model 1 gives 0x230001.
    return (uint32_t{core_->profile.family} << 16) + core_->modelByte();
}

QorSimulator::Firmware QorSimulator::firmware() const {
    std::lock_guard<std::mutex> guard(core_->lock);
    return core_->booted;
}

std::string QorSimulator::firmwareVersionText() const {
    std::lock_guard<std::mutex> guard(core_->lock);
    return core_->versionText;
}

void QorSimulator::setFirmwareVersionText(const std::string& text) {
    std::lock_guard<std::mutex> guard(core_->lock);
    core_->versionText = text;
    // Component 1 reports the same version in packed form, so it is set along with the text; this
    // replaces a value given to it with setComponent.
    core_->components[1].version = packVersionText(text);
}

void QorSimulator::setBootloaderVersionText(const std::string& text) {
    std::lock_guard<std::mutex> guard(core_->lock);
    core_->bootloaderVersionText = text;
}

QorSimulator::Component QorSimulator::component(unsigned index) const {
    std::lock_guard<std::mutex> guard(core_->lock);
    return index < kComponentCount ? core_->components[index] : Component{};
}

void QorSimulator::setComponent(unsigned index, const Component& component) {
    std::lock_guard<std::mutex> guard(core_->lock);
    if (index < kComponentCount) {
        core_->components[index] = component;
    }
}

QorSimulator::TraceRecord QorSimulator::receiver() const {
    std::lock_guard<std::mutex> guard(core_->lock);
    return core_->receiverRecord;
}

void QorSimulator::setReceiver(const TraceRecord& record) {
    std::lock_guard<std::mutex> guard(core_->lock);
    core_->receiverRecord = record;
}

QorSimulator::TraceRecord QorSimulator::transmitter() const {
    std::lock_guard<std::mutex> guard(core_->lock);
    return core_->transmitterRecord;
}

void QorSimulator::setTransmitter(const TraceRecord& record) {
    std::lock_guard<std::mutex> guard(core_->lock);
    core_->transmitterRecord = record;
}

bool QorSimulator::transmitterPresent() const {
    std::lock_guard<std::mutex> guard(core_->lock);
    return core_->transmitterIsPresent;
}

void QorSimulator::setTransmitterPresent(bool present) {
    std::lock_guard<std::mutex> guard(core_->lock);
    core_->transmitterIsPresent = present;
}

uint8_t QorSimulator::vendorValue(uint8_t code) const {
    std::lock_guard<std::mutex> guard(core_->lock);
    auto found = core_->vendorValues.find(code);
    return found == core_->vendorValues.end() ? 0 : found->second;
}

void QorSimulator::setVendorValue(uint8_t code, uint8_t value) {
    std::lock_guard<std::mutex> guard(core_->lock);
    core_->vendorValues[code] = value;
}

void QorSimulator::setVersionAfterReboot(const std::string& text) {
    std::lock_guard<std::mutex> guard(core_->lock);
    // Takes effect at the next restart, whether the host or reboot() brings it about, and lasts
    // for that one alone. Until then the old version is reported.
    core_->versionAfterReboot = text;
}

void QorSimulator::setVersionAfterDump(const std::string& text) {
    std::lock_guard<std::mutex> guard(core_->lock);
    core_->versionAfterDump = text;
}

void QorSimulator::setRebootDelayMs(uint32_t ms) {
    std::lock_guard<std::mutex> guard(core_->lock);
    core_->rebootDelayMs = ms;
}

void QorSimulator::reboot(Firmware into) {
    // Runs on the calling thread and ignores the reboot delay, so the device is attached again
    // when this returns.
    core_->restart(into, Core::UseRebootDelay::No);
}

bool QorSimulator::waitUntilBooted(Firmware firmware, uint32_t timeoutMs) {
    // Returns at once if the device is already attached with that firmware, so it cannot tell a
    // restart into the same firmware from none; rebootCount can. The timeout is in real
    // milliseconds, as in the other waits here, while the device's own pauses follow the
    // process-wide time scale.
    std::unique_lock<std::mutex> guard(core_->lock);
    return core_->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                   [&] { return core_->isPlugged && core_->booted == firmware; });
}

unsigned QorSimulator::rebootCount() const {
    std::lock_guard<std::mutex> guard(core_->lock);
    return core_->reboots;
}

QorSimulator::Faults QorSimulator::faults() const {
    std::lock_guard<std::mutex> guard(core_->lock);
    return core_->faults;
}

void QorSimulator::setFaults(const Faults& faults) {
    std::lock_guard<std::mutex> guard(core_->lock);
    // Replaces the countdowns as well, so they start anew; faults() returns them as far as they
    // have run. An answer already being built keeps the copy it took.
    core_->faults = faults;
}

void QorSimulator::setUnknownSysExHook(UnknownSysExHook hook) {
    std::lock_guard<std::mutex> guard(core_->lock);
    core_->unknownHook = std::move(hook);
}

void QorSimulator::sendToHost(const std::vector<uint8_t>& bytes) {
    core_->enqueue({Core::Task::Kind::Raw, 0, 0, bytes, {}});
}

bool QorSimulator::writeChannel(unsigned channel, const std::vector<uint8_t>& bytes) {
    if (channel >= kChannelCount) {
        return false;
    }
    // Empty data is accepted but not queued: it would make no fragment and still use up a sequence
    // number.
    if (!bytes.empty()) {
        core_->enqueue({Core::Task::Kind::ChannelWrite, 0, channel, bytes, {}});
    }
    return true;
}

std::vector<uint8_t> QorSimulator::readChannel(unsigned channel, std::size_t count,
                                               uint32_t timeoutMs) {
    if (channel >= kChannelCount) {
        return {};
    }
    std::unique_lock<std::mutex> guard(core_->lock);
    Bytes& inbox = core_->inbox[channel];
    // All or nothing: on a timeout the bytes received so far stay in the inbox for a later call.
    // An empty result can therefore mean a timeout, an unknown channel or a count of 0.
    if (!core_->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                 [&] { return inbox.size() >= count; })) {
        return {};
    }
    Bytes taken(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(count));
    inbox.erase(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(count));
    return taken;
}

std::size_t QorSimulator::channelAvailable(unsigned channel) const {
    std::lock_guard<std::mutex> guard(core_->lock);
    return channel < kChannelCount ? core_->inbox[channel].size() : 0;
}

void QorSimulator::setChannelHandler(unsigned channel, ChannelHandler handler) {
    std::lock_guard<std::mutex> guard(core_->lock);
    if (channel < kChannelCount) {
        core_->channelHandlers[channel] = std::move(handler);
    }
}

void QorSimulator::setFragmentIntervalMs(uint32_t ms) {
    std::lock_guard<std::mutex> guard(core_->lock);
    core_->fragmentIntervalMs = ms;
}

bool QorSimulator::waitUntilHolding(uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> guard(core_->lock);
    return core_->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                   [&] { return core_->held != 0; });
}

void QorSimulator::releaseHeldReplies() {
    std::lock_guard<std::mutex> guard(core_->lock);
    // Counts only when a reply is being held, so releasing in advance does nothing. Call
    // waitUntilHolding first.
    if (core_->held != 0) {
        ++core_->releases;
        core_->changed.notify_all();
    }
}

bool QorSimulator::waitUntilIdle(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(core_->lock);
    // A reply that is being held or delayed keeps the worker busy, so this does not come true
    // until it has gone. Packets already handed to the MIDI service are not covered.
    return core_->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                   [&] { return core_->tasks.empty() && !core_->busy; });
}

std::vector<uint8_t> QorSimulator::dumpedImage() const {
    std::lock_guard<std::mutex> guard(core_->lock);
    return core_->lastDump;
}

std::string QorSimulator::dumpedImageName() const {
    std::lock_guard<std::mutex> guard(core_->lock);
    return core_->lastDumpName;
}

unsigned QorSimulator::dumpCount() const {
    std::lock_guard<std::mutex> guard(core_->lock);
    return core_->dumpsEnded;
}

bool QorSimulator::waitForDumps(unsigned count, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> guard(core_->lock);
    return core_->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                   [&] { return core_->dumpsEnded >= count; });
}

std::vector<std::vector<uint8_t>> QorSimulator::received() const {
    std::lock_guard<std::mutex> guard(core_->lock);
    return core_->log;
}

bool QorSimulator::waitForReceived(std::size_t count, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> guard(core_->lock);
    // Looks at the log, so while logs are switched off a count above 0 is not reached. The count
    // includes short and real-time messages.
    return core_->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                   [&] { return core_->log.size() >= count; });
}

void QorSimulator::clearReceived() {
    std::lock_guard<std::mutex> guard(core_->lock);
    core_->log.clear();
}

void QorSimulator::setKeepsLogs(bool keeps) {
    std::lock_guard<std::mutex> guard(core_->lock);
    // Switching off also clears both logs, in the same locked step, so nothing recorded earlier is
    // left behind.
    core_->keepsLogs = keeps;
    if (!keeps) {
        core_->log.clear();
        for (auto& frames : core_->frameLog) frames.clear();
    }
}

// ---- command frames ----

std::unique_ptr<QorSimulator> QorSimulator::plugWithSlots(
    std::shared_ptr<VirtualMidiService> service, Model model, const std::vector<Slot>& slots) {
    auto sim = std::make_unique<QorSimulator>(std::move(service), model);
    // The slot count only grows: fewer slots than the device has leave the remaining ones as they
    // were.
    if (slots.size() > sim->slotCount()) {
        sim->setSlotCount(static_cast<unsigned>(slots.size()));
    }
    for (std::size_t i = 0; i < slots.size(); ++i) {
        sim->setSlot(static_cast<unsigned>(i), slots[i]);
    }
    sim->setCurrent(sim->slot(0));
    // Slots, current preset and command handling are set up before plugging in, because a host may
    // send as soon as the device is listed.
    sim->answerCommandFrames();
    sim->plug();
    return sim;
}

bool QorSimulator::writeResourceFolder(const std::string& folder) const {
    const auto write = [&folder](const std::string& name, const std::vector<uint8_t>& bytes) {
        std::FILE* file = std::fopen((folder + "/" + name).c_str(), "wb");
        if (file == nullptr) {
            return false;
        }
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // The file is closed whether or not the write succeeded. The result of closing counts too,
        // since buffered data may fail to reach the disk only then.
        return std::fclose(file) == 0 && written;
    };
    for (const char* name : {"qor-amps.models", "qor-effects.models", "default_preset.json",
                             "default_preset_acoustic.json"}) {
        if (!write(name, qorSimFixtureBytes(name))) {
            return false;
        }
    }
    // The resource table the engine reads for this model and editor version word.
    const uint32_t version = editorVersion();
    std::string tableName = "XjMainSymTab.dat";
    // The acoustic model has one table name whatever its version word; the word decides only for
    // the other models. The content is the device's current symbol table, not a fixture.
    if (model() == Model::Qor30ZrAcoustic) {
        tableName = "XjAMainSymTab.dat";
    } else if (version == 0x01300063) {
        tableName = "XjMainSymTab130.dat";
    } else if (version == 0x0131006B) {
        tableName = "XjMainSymTab131.dat";
    }
    return write(tableName, symbolTableImage());
}

void QorSimulator::answerCommandFrames(bool on) {
    for (unsigned channel = 0; channel < kCommandChannels; ++channel) {
        ChannelHandler handler;
        if (on) {
            // The handler is stored in the core itself, so a shared pointer would form a cycle and
            // keep the core alive for good. Passing false sets empty handlers, and the bytes of
            // these channels then gather in the inboxes again.
            std::weak_ptr<Core> weak = core_;
            handler = [weak, channel](const std::vector<uint8_t>& data) {
                if (auto core = weak.lock()) {
                    core->onCommandBytes(channel, data);
                }
            };
        }
        setChannelHandler(channel, std::move(handler));
    }
}

void QorSimulator::setEchoHostWrites(bool on) {
    core_->device.setEcho(on);
}

std::vector<uint8_t> QorSimulator::symbolTableImage() const {
    return core_->device.symbolTableImage();
}

void QorSimulator::setSymbolTableImage(const std::vector<uint8_t>& image) {
    core_->device.setSymbolTableImage(image);
}

uint32_t QorSimulator::symbolIndex(const std::string& name) const {
    return core_->device.symbolIndex(name);
}

uint32_t QorSimulator::editorVersion() const {
    return core_->device.editorVersion();
}

void QorSimulator::setEditorVersion(uint32_t word) {
    core_->device.setEditorVersion(word);
}

void QorSimulator::setEditorWords(const std::vector<uint32_t>& words) {
    core_->device.setEditorWords(words);
}

std::string QorSimulator::asset(const std::string& block) const {
    return core_->device.asset(block);
}

void QorSimulator::setAsset(const std::string& block, const std::string& asset) {
    core_->device.setAsset(block, asset);
}

std::optional<QorSimulator::DeviceValue> QorSimulator::param(const std::string& block,
                                                             const std::string& param) const {
    return core_->device.param(block, param);
}

void QorSimulator::setParam(const std::string& block, const std::string& param,
                            DeviceValue value) {
    core_->device.setParam(block, param, value);
}

QorSimulator::DeviceValue QorSimulator::globalValue(uint32_t index) const {
    return core_->device.globalValue(index);
}

void QorSimulator::setGlobalValue(uint32_t index, DeviceValue value) {
    core_->device.setGlobalValue(index, value);
}

QorSimulator::DeviceValue QorSimulator::systemSetting(uint32_t index) const {
    return core_->device.systemSetting(index);
}

void QorSimulator::setSystemSetting(uint32_t index, DeviceValue value) {
    core_->device.setSystemSetting(index, value);
}

bool QorSimulator::modified() const {
    return core_->device.modified();
}

void QorSimulator::setModified(bool modified) {
    core_->device.setModified(modified);
}

uint32_t QorSimulator::librarianVersion() const {
    return core_->device.librarianVersion();
}

void QorSimulator::setLibrarianVersion(uint32_t word) {
    core_->device.setLibrarianVersion(word);
}

unsigned QorSimulator::slotCount() const {
    return core_->device.slotCount();
}

void QorSimulator::setSlotCount(unsigned count) {
    core_->device.setSlotCount(count);
}

QorSimulator::Slot QorSimulator::slot(unsigned index) const {
    return core_->device.slot(index);
}

void QorSimulator::setSlot(unsigned index, const Slot& slot) {
    core_->device.setSlot(index, slot);
}

QorSimulator::Slot QorSimulator::current() const {
    return core_->device.current();
}

void QorSimulator::setCurrent(const Slot& slot) {
    core_->device.setCurrent(slot);
}

uint32_t QorSimulator::currentIndex() const {
    return core_->device.currentIndex();
}

void QorSimulator::setObjectNameReader(ObjectNameReader reader) {
    core_->device.setObjectNameReader(std::move(reader));
}

void QorSimulator::setImpulseResponseDescriptor(uint32_t index,
                                                const std::vector<uint8_t>& descriptor) {
    core_->device.setImpulseResponseDescriptor(index, descriptor);
}

std::vector<uint8_t> QorSimulator::impulseResponseDescriptor(uint32_t index) const {
    return core_->device.impulseResponseDescriptor(index);
}

std::vector<uint8_t> QorSimulator::impulseResponseData(uint32_t index) const {
    return core_->device.impulseResponseData(index);
}

void QorSimulator::setImpulseResponseData(uint32_t index, const std::vector<uint8_t>& samples) {
    core_->device.setImpulseResponseData(index, samples);
}

bool QorSimulator::selectPresetOnDevice(uint32_t slot) {
    // The preset is selected before this returns and the event follows from the worker. The other
    // OnDevice methods work the same way; false means that the device gave no event to send.
    return core_->sendEvent(core_->device.selectPreset(slot));
}

bool QorSimulator::storePresetOnDevice(uint32_t slot) {
    return core_->sendEvent(core_->device.storePreset(slot));
}

bool QorSimulator::changeAssetOnDevice(const std::string& block, const std::string& asset) {
    return core_->sendEvent(core_->device.changeAsset(block, asset));
}

bool QorSimulator::turnKnobOnDevice(const std::string& block, const std::string& param,
                                    DeviceValue value) {
    return core_->sendEvent(core_->device.turnKnob(block, param, value));
}

bool QorSimulator::switchTunerOnDevice(bool on) {
    return turnKnobOnDevice("", "TunerEnable", DeviceValue::ofFloat(on ? 1.0f : 0.0f));
}

bool QorSimulator::changeGlobalOnDevice(uint32_t index, DeviceValue value) {
    return core_->sendEvent(core_->device.changeGlobal(index, value));
}

bool QorSimulator::changeSystemSettingOnDevice(uint32_t index, DeviceValue value) {
    return core_->sendEvent(core_->device.changeSystemSetting(index, value));
}

void QorSimulator::sendFrame(unsigned channel, uint32_t type, const std::vector<uint8_t>& payload) {
    if (channel >= kCommandChannels) {
        return;
    }
    Core* core = core_.get();
    // Queued behind earlier work and sent through sendFrameOut, so it is logged and subject to the
    // frame faults like a reply. The plain pointer is valid because the destructor joins the
    // worker.
    core_->enqueueCall([core, channel, type, payload] { core->sendFrameOut(channel, type, payload); });
}

std::vector<QorSimulator::Frame> QorSimulator::frames(unsigned channel) const {
    std::lock_guard<std::mutex> guard(core_->lock);
    return channel < kCommandChannels ? core_->frameLog[channel] : std::vector<Frame>{};
}

std::vector<QorSimulator::Frame> QorSimulator::frames(unsigned channel,
                                                      Frame::Direction direction) const {
    std::vector<Frame> all = frames(channel);
    // Filters a copy of the log, so the stored frames are untouched.
    std::erase_if(all, [direction](const Frame& f) { return f.direction != direction; });
    return all;
}

bool QorSimulator::waitForFrames(unsigned channel, Frame::Direction direction, std::size_t count,
                                 uint32_t timeoutMs) const {
    if (channel >= kCommandChannels) {
        return false;
    }
    std::unique_lock<std::mutex> guard(core_->lock);
    return core_->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        const auto& log = core_->frameLog[channel];
        // Counts afresh at each notification, because frames of both directions share one log and
        // its size alone says nothing about either.
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const Frame& f) {
                   return f.direction == direction;
               })) >= count;
    });
}

void QorSimulator::clearFrames() {
    std::lock_guard<std::mutex> guard(core_->lock);
    for (auto& log : core_->frameLog) {
        log.clear();
    }
}
