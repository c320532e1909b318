/*
 * Drives the simulator's editor and librarian channels from the host's end and compares what comes
 * back byte for byte. ChannelHost cuts request bytes into fragments, sends them through the raw
 * MIDI host, and joins the returning fragments into one byte stream per channel, from which next()
 * and nextFrame() take bytes in order. The fixture gives each test a newly installed MIDI service,
 * and plug() attaches a simulator that uses a nine-name symbol table, so the symbol numbers typed
 * into requests are places in kNames. A ChannelHost has to be built after the simulator is
 * plugged, because it listens to the source endpoint that exists at that moment. Tests then read
 * the simulator's own state and frame log to check what the replies alone cannot show.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FragmentCodec.h"
#include "MidiPlatform.h"
#include "QorSimulator.h"
#include "RawMidiHost.h"
#include "SymbolTableImage.h"
#include "TempFolder.h"
#include "VirtualMidiService.h"
#include "ZqTime.h"

// The command frames of the editor and librarian channels. Requests and replies are typed in
// from the channels' command tables, little-endian words written out as {u32 ...} lists.

namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::ElementsAreArray;
using Model = QorSimulator::Model;
using Frame = QorSimulator::Frame;
using DeviceValue = QorSimulator::DeviceValue;
using Faults = QorSimulator::Faults;
using Kind = Faults::ReplyFault::Kind;

// An upper limit in real milliseconds, not a pause: the waits that take it end as soon as their
// condition holds, so a passing test does not spend it.
constexpr uint32_t kWaitMs = 3000;
// The channel numbers go into a fragment byte and also index ChannelHost's two-element arrays, so
// a channel other than 0 and 1 would need those arrays to grow.
constexpr uint8_t kEditor = 0;
constexpr uint8_t kLibrarian = 1;

// Little-endian words, then raw bytes: words({1, 4}) is 01 00 00 00 04 00 00 00.
Bytes words(std::initializer_list<uint32_t> list) {
    Bytes out;
    for (uint32_t w : list) {
        // Shifting takes the low byte first whatever the machine's byte order: 0x0131006B becomes
        // 6B 00 31 01.
        for (int shift = 0; shift < 32; shift += 8) {
            out.push_back(static_cast<uint8_t>(w >> shift));
        }
    }
    return out;
}

// The left side is taken by value, so a chain such as words(...) + text(...) + Bytes{0} builds up
// in temporaries and leaves its operands unchanged. Both operands are standard vectors, so the
// operator is found by being in the enclosing namespace, not through its argument types.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Adds no terminating NUL; expected replies that carry a name append Bytes{0} themselves and count
// it in the length.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The fixture table of the tests: the index of a name is its place in the list.
const std::vector<std::string> kNames = {
    "GuitarProc",      // 0
    "FX1",             // 1
    "Amp",             // 2
    "ZqAmpCrunchBox",  // 3
    "ZqAmpGlassTone",  // 4
    "Gain",            // 5
    "GuitarVolume",    // 6
    "TunerEnable",     // 7
    "FX2Mix",          // 8
};

// zlib's CRC-32 started from 0, the form in which command 4 offers a table to the device.
uint32_t crcOf(const Bytes& bytes) {
    return static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Byte i is i * 31 + seed modulo 256. As 31 is odd the bytes repeat only after 256 places, so
// 210-byte fragments that were swapped or lost would show. With seed 7 the data starts 07 26 45 64
// 83, and bytes from 80 up exercise the 7-bit packing.
Bytes pattern(std::size_t length, uint8_t seed) {
    Bytes data(length);
    for (std::size_t i = 0; i < length; ++i) {
        data[i] = static_cast<uint8_t>(i * 31 + seed);
    }
    return data;
}

// The host end of the two command channels, on the raw MIDI platform: requests go out as the
// channel's fragments (cut where a test asks), and the fragments that come back are joined
// into each channel's byte stream.
class ChannelHost {
public:
    // Listens to the source of the current attachment. A new plug gives new endpoint references,
    // so a simulator that is plugged again needs a new ChannelHost.
    explicit ChannelHost(QorSimulator& sim) : sim_(sim) { host_.listenTo(sim.source()); }

    // Sends bytes on a channel, each piece (cut at the offsets given) as one message of the
    // channel: fragments of at most 210 bytes with the channel's next sequence number.
    void send(uint8_t channel, const Bytes& bytes, std::vector<std::size_t> cuts = {}) {
        // The end of the data is added as a last cut, so the loop also sends what follows the
        // final offset. The offsets must ascend and stay within the data, since each piece runs
        // from the previous cut to this one: a 12-byte frame with cuts {3, 9} leaves as 3, 6 and 3
        // bytes.
        cuts.push_back(bytes.size());
        std::size_t start = 0;
        for (std::size_t cut : cuts) {
            const Bytes piece(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                              bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            start = cut;
            uint8_t index = 0;
            // The fragment index restarts at 0 for each piece. A 4124-byte request makes 20
            // fragments, 19 of 210 bytes and one of 134. An empty piece skips the loop, so
            // fragment(), which subtracts 1 from the data length, is not called with empty data.
            for (std::size_t offset = 0; offset < piece.size(); offset += 210, ++index) {
                const std::size_t end = std::min(piece.size(), offset + 210);
                host_.sendSysex(sim_.destination(),
                                fragment(static_cast<uint8_t>(sim_.model()), channel,
                                         sequence_[channel],
                                         index,
                                         Bytes(piece.begin() + static_cast<std::ptrdiff_t>(offset),
                                               piece.begin() + static_cast<std::ptrdiff_t>(end))));
            }
            // Advances once per piece and not per fragment: the fragments of one message share a
            // sequence number and differ in their index.
            ++sequence_[channel];
        }
    }

    // The channel's bytes received so far, and the fragments that carried them.
    Bytes stream(uint8_t channel) const {
        // Rebuilt from the first message on every call. Messages are added at the end, so the
        // offsets kept in read_ stay valid from one call to the next.
        Bytes out;
        for (const Bytes& m : fragments(channel)) {
            // Drops the 12 header bytes and the closing F7, which leaves whole groups of eight
            // packed bytes.
            Bytes data = unpackGroups(Bytes(m.begin() + 12, m.end() - 1));
            // Unpacking gives a multiple of seven bytes, so the padding is cut off by the length
            // in bytes 10 and 11, which hold the data length less one in two 4-bit parts. For 12
            // data bytes they are 0 and 11, and the 14 unpacked bytes shrink to 12. Taking the
            // minimum keeps a length larger than the data from adding zeros.
            data.resize(std::min(data.size(), std::size_t((m[10] << 4 | m[11]) + 1)));
            out.insert(out.end(), data.begin(), data.end());
        }
        return out;
    }
    std::vector<Bytes> fragments(uint8_t channel) const {
        std::vector<Bytes> out;
        for (const Bytes& m : host_.messages()) {
            // The size test comes first because bytes 6 and 7 are read here and bytes 10 and 11 in
            // stream(), which also needs the F7 to lie past the header. Messages with another byte
            // 6, or of the other channel, are left out.
            if (m.size() > 12 && m[6] == 0x4D && m[7] == channel) {
                out.push_back(m);
            }
        }
        return out;
    }

    // Waits until the channel's stream holds count bytes more than `from`, and gives them.
    Bytes next(uint8_t channel, std::size_t count, uint32_t timeoutMs = kWaitMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Polls about once a millisecond. The stream is looked at before the clock, so bytes that
        // are already there are returned even with a timeout of 0.
        for (;;) {
            Bytes all = stream(channel);
            if (all.size() >= read_[channel] + count) {
                Bytes out(all.begin() + static_cast<std::ptrdiff_t>(read_[channel]),
                          all.begin() + static_cast<std::ptrdiff_t>(read_[channel] + count));
                // Moves on only when the bytes are handed out. After a timeout the position is
                // unchanged, and a later call can still take whatever arrived in the meantime.
                read_[channel] += count;
                return out;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // The next whole frame on the channel, header and payload.
    Bytes nextFrame(uint8_t channel, uint32_t timeoutMs = kWaitMs) {
        // Header and payload are waited for separately, each with the full timeout, so a frame
        // that stops in its middle can take up to twice that long to fail.
        Bytes header = next(channel, 8, timeoutMs);
        if (header.size() != 8) {
            return {};
        }
        // The second header word, low byte first: the payload length without the eight header
        // bytes.
        const uint32_t length = header[4] | header[5] << 8 | header[6] << 16 | header[7] << 24;
        // When the payload does not arrive in full, the result is the header alone, which fails
        // the caller's comparison and still shows which frame had begun. The header counts as read
        // by then.
        return header + next(channel, length, timeoutMs);
    }

    // Nothing further arrives on the channel within a short while.
    bool quiet(uint8_t channel) {
        // Waiting for the simulator to go idle covers what it still has queued, and the pause
        // gives the MIDI service time to deliver it. The comparison is with the bytes already
        // taken, so a frame that arrived but was not read also makes this false; callers read
        // every expected frame first.
        sim_.waitUntilIdle(kWaitMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return stream(channel).size() == read_[channel];
    }

    // Gives access to what the channel streams do not carry, such as the notice of a device that
    // went away.
    RawMidiHost& raw() { return host_; }

private:
    // Held by reference, so the simulator must outlive the host; the tests declare the simulator
    // first.
    QorSimulator& sim_;
    RawMidiHost host_;
    // The sequence number that the next message of each channel will carry.
    uint8_t sequence_[2] = {0, 0};
    // How many bytes of each channel's stream next() has already given out.
    std::size_t read_[2] = {0, 0};
};

// Sets up and removes the process-wide parts, the time scale and the installed MIDI service,
// around each test, and supplies the helpers that plug a simulator and run a table of requests.
class QorCommandFramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The scale belongs to the whole process and shortens the simulator's scaled waits, such
        // as reply delays. TearDown sets it back to 1, or later tests in the same process would
        // run with it.
        ZqSetTimeScale(0.01);
        service = VirtualMidiService::installNew();
    }
    void TearDown() override {
        // Simulators and hosts are locals of the test body and are gone by now, which keeps the
        // rule that the service outlives its simulators. The service is uninstalled before the
        // fixture drops its own reference.
        MidiService::install(nullptr);
        service.reset();
        ZqSetTimeScale(1);
    }

    // A simulator on the tests' own table, answering the frames.
    std::unique_ptr<QorSimulator> plug(Model model = Model::Qor30ZrWireless,
                                       const std::vector<QorSimulator::Slot>& slots = {}) {
        auto sim = QorSimulator::plugWithSlots(service, model, slots);
        // The simulator keeps its state by name, so replacing the table leaves the state alone and
        // changes only the numbers on the wire: the asset of Amp, ZqAmpCrunchBox, now reads as
        // symbol 3. This has to happen before a host sends its first symbol.
        sim->setSymbolTableImage(image);
        // Without the wait between fragments, a reply of many fragments arrives as fast as it can
        // be sent.
        sim->setFragmentIntervalMs(0);
        return sim;
    }

    // Both request and reply are whole frames, starting with the type and the payload length.
    struct Row {
        const char* what;
        uint8_t channel;
        Bytes request;
        Bytes reply;
    };

    // Sends each request and checks its reply byte for byte, in order on one simulator.
    void runTable(ChannelHost& host, const std::vector<Row>& rows) {
        // Rows run in order on one simulator, so a row may rely on what earlier ones wrote. Each
        // reply is read before the next request leaves, and a wrong reply is reported under its
        // row's name without ending the run.
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            host.send(row.channel, row.request);
            EXPECT_THAT(host.nextFrame(row.channel), ElementsAreArray(row.reply));
        }
    }

    std::shared_ptr<VirtualMidiService> service;
    // The simulator answers from this image and the tests compute the expected sizes and CRCs from
    // the same bytes.
    const Bytes image = buildSymbolTableImage(kNames);
};

// The row order matters. Writing the asset and the parameter sets the modified flag, which command
// 15 and system setting 1 then report as 1, and selecting slot 2 through setting 0 clears it
// again. A refused request answers status 0xFFFFFFFF, which is -1, and fills the remaining words
// of its reply form with zeros.
TEST_F(QorCommandFramesTest, editorCommandsAnswerTheirReplyForms) {
    auto sim = plug();
    sim->setEditorVersion(0x0131006B);
    // Command 5 answers the first of these words alone, command 6 the whole list, hence payload
    // lengths of 4 and 8.
    sim->setEditorWords({0xCAFE0001, 0xCAFE0002});
    ChannelHost host(*sim);
    // Narrowed here because a braced list of uint32_t does not accept a std::size_t variable.
    const uint32_t size = static_cast<uint32_t>(image.size());
    const std::vector<Row> rows = {
        // Version and modified state: one word, no status.
        {"getVersion", kEditor, words({1, 0}), words({1, 4, 0x0131006B})},
        {"getModifiedState of a fresh device", kEditor, words({15, 0}), words({1, 4, 0})},
        {"getSymbolTableSize", kEditor, words({2, 0}), words({1, 4, size})},
        {"readSymbolTable", kEditor, words({3, 0}), words({1, size}) + image},
        {"verifySymbolTable with the image's CRC", kEditor, words({4, 4, crcOf(image)}),
         words({1, 4, 0})},
        {"verifySymbolTable with another CRC", kEditor, words({4, 4, crcOf(image) ^ 1}),
         words({1, 4, 0xFFFFFFFF})},
        {"readWord", kEditor, words({5, 0}), words({1, 4, 0xCAFE0001})},
        {"readWordArray", kEditor, words({6, 0}), words({1, 8, 0xCAFE0001, 0xCAFE0002})},
        // Assets: status, then the asset's symbol.
        {"getBlockAsset Amp", kEditor, words({7, 4, 2}), words({1, 8, 0, 3})},
        {"getBlockAsset of a symbol that is no block", kEditor, words({7, 4, 5}),
         words({1, 8, 0xFFFFFFFF, 0})},
        {"setBlockAsset Amp", kEditor, words({8, 8, 2, 4}), words({1, 4, 0})},
        {"getBlockAsset after the write", kEditor, words({7, 4, 2}), words({1, 8, 0, 4})},
        {"setBlockAsset of a symbol past the table", kEditor, words({8, 8, 2, 99}),
         words({1, 4, 0xFFFFFFFF})},
        // Parameters: status, then the DeviceValue {type, bits}; 6.0f is 40C00000.
        {"getParam Amp Gain", kEditor, words({9, 8, 2, 5}), words({1, 12, 0, 4, 0x40C00000})},
        {"getParam of the device-level GuitarVolume", kEditor, words({9, 8, 0xFFFFFFFF, 6}),
         words({1, 12, 0, 4, 0x3F4CCCCD})},
        {"getParam of a pair the device does not have", kEditor, words({9, 8, 1, 6}),
         words({1, 12, 0xFFFFFFFF, 0, 0})},
        {"setParam Amp Gain to int 7", kEditor, words({10, 16, 2, 5, 2, 7}), words({1, 4, 0})},
        {"getParam after the write", kEditor, words({9, 8, 2, 5}), words({1, 12, 0, 2, 7})},
        {"setParam with value type 5", kEditor, words({10, 16, 2, 5, 5, 0}),
         words({1, 4, 0xFFFFFFFF})},
        {"getModifiedState after the edits", kEditor, words({15, 0}), words({1, 4, 1})},
        // Globals 0 to 3; the tempo is a beat's length in milliseconds, 500.0f is 43FA0000.
        {"getGlobalParam tempo", kEditor, words({11, 4, 3}), words({1, 12, 0, 4, 0x43FA0000})},
        {"getGlobalParam 4", kEditor, words({11, 4, 4}), words({1, 12, 0xFFFFFFFF, 0, 0})},
        {"setGlobalParam tempo", kEditor, words({12, 12, 3, 4, 0x42C80000}), words({1, 4, 0})},
        {"getGlobalParam tempo after the write", kEditor, words({11, 4, 3}),
         words({1, 12, 0, 4, 0x42C80000})},
        // System settings 0 to 16: 0 the current preset, 1 the dirty state, 12 the battery.
        {"getSystemSetting 0", kEditor, words({13, 4, 0}), words({1, 12, 0, 2, 0})},
        {"getSystemSetting 1", kEditor, words({13, 4, 1}), words({1, 12, 0, 3, 1})},
        {"getSystemSetting 12", kEditor, words({13, 4, 12}), words({1, 12, 0, 2, 100})},
        {"getSystemSetting 17", kEditor, words({13, 4, 17}), words({1, 12, 0xFFFFFFFF, 0, 0})},
        {"setSystemSetting 4", kEditor, words({14, 12, 4, 2, 3}), words({1, 4, 0})},
        {"getSystemSetting 4 after the write", kEditor, words({13, 4, 4}),
         words({1, 12, 0, 2, 3})},
        {"setSystemSetting 0 selects slot 2", kEditor, words({14, 12, 0, 2, 2}),
         words({1, 4, 0})},
        {"getModifiedState after the selection", kEditor, words({15, 0}), words({1, 4, 0})},
        {"unknown command 16", kEditor, words({16, 0}), words({1, 4, 0xFFFFFFFF})},
        {"getBlockAsset with a short payload", kEditor, words({7, 2}) + Bytes{2, 0},
         words({1, 8, 0xFFFFFFFF, 0})},
    };
    runTable(host, rows);
    // The rows wrote by symbol number and the state is read back by name: symbol 4 has become
    // ZqAmpGlassTone, and the pair {2, 5} Amp and Gain.
    EXPECT_EQ(sim->asset("Amp"), "ZqAmpGlassTone");
    EXPECT_EQ(sim->param("Amp", "Gain"), DeviceValue::ofInt(7));
    EXPECT_EQ(sim->systemSetting(4), DeviceValue::ofInt(3));
    EXPECT_EQ(sim->currentIndex(), 2u);
    // The echo of host writes is off, so none of the writes above may have left an event behind
    // its status reply.
    EXPECT_TRUE(host.quiet(kEditor));
}

// Covers the librarian's replies on one set of slots whose contents change as the rows run. A
// written record is its own length, the three words {0, 1, 0} and the object: 3 object bytes give
// a record length of 15 and, with the slot and the length word, a payload of 23. A record length
// of 16 for the same bytes is refused.
TEST_F(QorCommandFramesTest, librarianCommandsAnswerTheirReplyForms) {
    const Bytes object100 = pattern(100, 7);
    // The first two of the five slots are set and the others keep their default names, such as
    // Preset 3 for slot 2. The current object starts as a copy of slot 0, which is why index
    // 0xFFFFFFFF first answers Clean. The 64-bit tone id travels low word first, as 0x55667788,
    // 0x11223344.
    auto sim = plug(Model::Qor30ZrWireless, {{object100, "Clean", 0x1122334455667788},
                                             {{0xA1, 0xA2}, "Lead", 2}});
    sim->setLibrarianVersion(0x01300063);
    // Two words put the name at offset 8, and 28 zeros pad its 4 letters so that the next four
    // words start at offset 40. That makes 56 bytes, which the resize fills up to the 68 that
    // command 18 sends after its status.
    Bytes descriptor = words({68, 0}) + text("Room") + Bytes(28, 0) + words({1, 2048, 4, 48000});
    descriptor.resize(68, 0);
    sim->setImpulseResponseDescriptor(0, descriptor);
    ChannelHost host(*sim);
    const std::vector<Row> rows = {
        {"getVersion", kLibrarian, words({1, 0}), words({1, 4, 0x01300063})},
        {"getPresetCount: five slots, no status", kLibrarian, words({5, 0}), words({1, 4, 5})},
        // Names count their NUL.
        {"getObjectName 0", kLibrarian, words({6, 4, 0}), words({1, 14, 0, 6}) + text("Clean") +
                                                               Bytes{0}},
        {"getObjectName of the current object", kLibrarian, words({6, 4, 0xFFFFFFFF}),
         words({1, 14, 0, 6}) + text("Clean") + Bytes{0}},
        {"getObjectName 2, a default slot", kLibrarian, words({6, 4, 2}),
         words({1, 17, 0, 9}) + text("Preset 3") + Bytes{0}},
        {"getObjectName 5, out of range", kLibrarian, words({6, 4, 5}),
         words({1, 8, 0xFFFFFFFF, 0})},
        {"getToneId 0", kLibrarian, words({7, 4, 0}), words({1, 12, 0, 0x55667788, 0x11223344})},
        {"getObjectSize 0", kLibrarian, words({11, 4, 0}), words({1, 8, 0, 100})},
        {"readObject of 100 bytes: 116 payload bytes", kLibrarian, words({12, 4, 0}),
         words({1, 116, 0, 0, 1, 0}) + object100},
        {"writeObject of 3 bytes into slot 2", kLibrarian,
         words({13, 23, 2, 15, 0, 1, 0}) + Bytes{0xB1, 0xB2, 0xB3}, words({1, 4, 0})},
        {"readObject of slot 2", kLibrarian, words({12, 4, 2}),
         words({1, 19, 0, 0, 1, 0}) + Bytes{0xB1, 0xB2, 0xB3}},
        {"writeObject whose record disagrees with the header", kLibrarian,
         words({13, 23, 2, 16, 0, 1, 0}) + Bytes{0xB1, 0xB2, 0xB3}, words({1, 4, 0xFFFFFFFF})},
        {"writeObject whose prefix is not {0, 1, 0}", kLibrarian,
         words({13, 23, 2, 15, 0, 0, 0}) + Bytes{0xB1, 0xB2, 0xB3}, words({1, 4, 0xFFFFFFFF})},
        {"writeObject to slot 5", kLibrarian, words({13, 21, 5, 13, 0, 1, 0}) + Bytes{0xB1},
         words({1, 4, 0xFFFFFFFF})},
        // moveObject {3, 1}: slot 1 moves to slot 3, the slots between move up by one.
        {"moveObject {3, 1}", kLibrarian, words({10, 8, 3, 1}), words({1, 4, 0})},
        {"getObjectName 3 after the move", kLibrarian, words({6, 4, 3}),
         words({1, 13, 0, 5}) + text("Lead") + Bytes{0}},
        {"getObjectName 1 after the move", kLibrarian, words({6, 4, 1}),
         words({1, 17, 0, 9}) + text("Preset 3") + Bytes{0}},
        {"moveObject from slot 5", kLibrarian, words({10, 8, 0, 5}), words({1, 4, 0xFFFFFFFF})},
        {"selectPreset 3", kLibrarian, words({14, 4, 3}), words({1, 4, 0})},
        {"the current object is now slot 3's", kLibrarian, words({12, 4, 0xFFFFFFFF}),
         words({1, 18, 0, 0, 1, 0}) + Bytes{0xA1, 0xA2}},
        {"selectPreset 5", kLibrarian, words({14, 4, 5}), words({1, 4, 0xFFFFFFFF})},
        {"impulse-response descriptor of slot 0", kLibrarian, words({18, 4, 0}),
         words({1, 72, 0}) + descriptor},
        {"impulse-response descriptor of slot 1", kLibrarian, words({18, 4, 1}),
         words({1, 72, 0xFFFFFFFF}) + Bytes(68, 0)},
        {"object information of slot 0", kLibrarian, words({15, 4, 0}),
         words({1, 46, 0, 0, 0, 0, 0, 0x55667788, 0x11223344, 0, 100, 6}) + text("Clean") +
             Bytes{0}},
        {"unknown command 99", kLibrarian, words({99, 0}), words({1, 4, 0xFFFFFFFF})},
    };
    runTable(host, rows);
    // The object written to slot 2 is found in slot 1, because moving slot 1 to slot 3 shifted the
    // slots between them. It kept the name Preset 3, since no object name reader is set.
    EXPECT_EQ(sim->slot(1).object, (Bytes{0xB1, 0xB2, 0xB3}));
    EXPECT_EQ(sim->slot(3).name, "Lead");
    // Left by the selection of slot 3; the refused selection of slot 5 after it changed nothing.
    EXPECT_EQ(sim->currentIndex(), 3u);
    EXPECT_FALSE(sim->modified());
}

// Checks that frame boundaries come from the length in each header and not from where fragments or
// channel messages end.
TEST_F(QorCommandFramesTest, framesAreCutFromTheStreamWhereverTheFragmentsEnd) {
    auto sim = plug();
    sim->setEditorVersion(0x0131006B);
    ChannelHost host(*sim);
    // Two frames in one fragment, then one frame cut after 3 and 9 bytes into three messages.
    host.send(kEditor, words({1, 0}) + words({15, 0}));
    // The first cut falls inside the type word and the second one byte into the payload, so
    // neither the header nor the payload arrives whole.
    host.send(kEditor, words({11, 4, 3}), {3, 9});
    EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(words({1, 4, 0x0131006B})));
    EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(words({1, 4, 0})));
    EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(words({1, 12, 0, 4, 0x43FA0000})));

    // The log keeps each frame's command, header length and payload, received and sent.
    ASSERT_TRUE(sim->waitForFrames(kEditor, Frame::Direction::ToHost, 3, kWaitMs));
    const std::vector<Frame> log = sim->frames(kEditor);
    // Three commands and three replies. This must stop the test on a mismatch, because the loop
    // below runs over the log and indexes two arrays of six entries.
    ASSERT_EQ(log.size(), 6u);
    const Frame::Direction in = Frame::Direction::FromHost;
    const Frame::Direction out = Frame::Direction::ToHost;
    // Both frames of the first fragment arrive before either is answered.
    const Frame::Direction directions[] = {in, in, out, out, in, out};
    const uint32_t types[] = {1, 15, 1, 1, 11, 1};
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].direction, directions[i]) << i;
        EXPECT_EQ(log[i].type, types[i]) << i;
    }
    // Entry 4 is the command that arrived in three pieces. It is logged as one frame, with the
    // header's length of 4 and a payload without the header.
    EXPECT_EQ(log[4].length, 4u);
    EXPECT_THAT(log[4].payload, ElementsAreArray(words({3})));
    // Each channel has its own log, so editor traffic leaves the librarian's empty.
    EXPECT_TRUE(sim->frames(kLibrarian).empty());
}

// A simulator that keeps no logs answers as before; its logs hold nothing, and what they held goes.
TEST_F(QorCommandFramesTest, aSimulatorThatKeepsNoLogsStillAnswersEveryFrame) {
    auto sim = plug();
    sim->setEditorVersion(0x0131006B);
    ChannelHost host(*sim);
    host.send(kEditor, words({1, 0}));
    EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(words({1, 4, 0x0131006B})));
    // Makes sure the logs hold something before they are switched off; otherwise finding them
    // empty afterwards would prove nothing.
    ASSERT_TRUE(sim->waitForFrames(kEditor, Frame::Direction::ToHost, 1, kWaitMs));
    ASSERT_FALSE(sim->received().empty());

    sim->setKeepsLogs(false);
    EXPECT_TRUE(sim->frames(kEditor).empty());
    EXPECT_TRUE(sim->received().empty());
    // Repeated exchanges show that answering does not depend on the logs and that nothing builds
    // up in them.
    for (int round = 0; round < 20; ++round) {
        host.send(kEditor, words({1, 0}));
        EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(words({1, 4, 0x0131006B}))) << round;
    }
    EXPECT_TRUE(sim->frames(kEditor).empty());
    EXPECT_TRUE(sim->received().empty());

    sim->setKeepsLogs(true);
    host.send(kEditor, words({1, 0}));
    EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(words({1, 4, 0x0131006B})));
    ASSERT_TRUE(sim->waitForFrames(kEditor, Frame::Direction::ToHost, 1, kWaitMs));
    // One command and its reply: the 21 exchanges from before the logs came back on are not among
    // them.
    EXPECT_EQ(sim->frames(kEditor).size(), 2u);
}

TEST_F(QorCommandFramesTest, aFourKilobyteObjectCrossesTheFragmentsBothWays) {
    auto sim = plug();
    ChannelHost host(*sim);
    const Bytes object = pattern(4096, 3);
    // The record length 4108 is 12 prefix bytes plus the 4096 of the object, and the payload
    // length 4116 adds the slot and the record length itself.
    host.send(kLibrarian, words({13, 4116, 4, 4108, 0, 1, 0}) + object);
    EXPECT_THAT(host.nextFrame(kLibrarian), ElementsAreArray(words({1, 4, 0})));
    // The status reply has been read, so the write is complete and the slot can be compared
    // directly.
    EXPECT_EQ(sim->slot(4).object, object);
    host.send(kLibrarian, words({12, 4, 4}));
    EXPECT_THAT(host.nextFrame(kLibrarian),
                ElementsAreArray(words({1, 4112, 0, 0, 1, 0}) + object));
    // The write's status in one fragment and the 4120-byte read reply in 20.
    EXPECT_EQ(host.fragments(kLibrarian).size(), 21u);
}

// Plays the opening dialogue of a host: version, one or more offers of a table CRC, a fetch of the
// table when all offers were refused, then the librarian's version and slot count.
TEST_F(QorCommandFramesTest, handshakesAsTheDeviceSeesThem) {
    // A valid table with other names, which stands for an outdated copy: its CRC differs from that
    // of the plugged table.
    const Bytes cached = buildSymbolTableImage({"GuitarProc", "Amp"});
    struct Case {
        const char* what;
        Faults::SymbolTableCheck check;
        std::vector<uint32_t> offered;  // CRCs offered before the fetch
        // Parallel to the offers: entry i is the status expected for CRC i, so both lists need the
        // same length.
        std::vector<int32_t> statuses;
        bool fetch;
        // Read only when fetch is set; the other cases leave it at 0.
        int32_t fetchedStatus;
    };
    const uint32_t own = crcOf(image);
    const Case cases[] = {
        {"cache refused, resource accepted", Faults::SymbolTableCheck::Exact,
         {crcOf(cached), own}, {-1, 0}, false, 0},
        {"both refused, the fetched image accepted", Faults::SymbolTableCheck::Exact,
         {crcOf(cached), crcOf(cached) ^ 7}, {-1, -1}, true, 0},
        {"every CRC refused: even the fetched image", Faults::SymbolTableCheck::RefuseAll,
         {own, own}, {-1, -1}, true, -1},
        {"every CRC accepted", Faults::SymbolTableCheck::AcceptAll, {crcOf(cached)}, {0}, false,
         0},
    };
    // Each case gets its own simulator, so neither the fault switches nor the state of one reach
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto sim = plug();
        Faults faults;
        faults.symbolTableCheck = c.check;
        sim->setFaults(faults);
        ChannelHost host(*sim);
        host.send(kEditor, words({1, 0}));
        // No version is set in this test, so this is the editor version that the simulator starts
        // with.
        EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(words({1, 4, 0x01320061})));
        for (std::size_t i = 0; i < c.offered.size(); ++i) {
            host.send(kEditor, words({4, 4, c.offered[i]}));
            EXPECT_THAT(host.nextFrame(kEditor),
                        ElementsAreArray(words({1, 4, static_cast<uint32_t>(c.statuses[i])})));
        }
        if (c.fetch) {
            host.send(kEditor, words({2, 0}));
            const Bytes sizeReply = host.nextFrame(kEditor);
            // A reply of 8 header bytes and one word; the test must stop here if it is shorter,
            // since bytes 8 to 11 are read next.
            ASSERT_EQ(sizeReply.size(), 12u);
            const uint32_t size = sizeReply[8] | sizeReply[9] << 8 | sizeReply[10] << 16 |
                                  sizeReply[11] << 24;
            ASSERT_EQ(size, image.size());
            host.send(kEditor, words({3, 0}));
            const Bytes fetched = host.nextFrame(kEditor);
            // The table reply has no status word, so the image starts directly after the 8 header
            // bytes.
            ASSERT_EQ(fetched.size(), 8 + size);
            // The CRC is taken from the bytes that came over the channel and not from the
            // fixture's image, so an accepted offer also shows that the table survived the
            // transfer.
            host.send(kEditor, words({4, 4, crcOf(Bytes(fetched.begin() + 8, fetched.end()))}));
            EXPECT_THAT(host.nextFrame(kEditor),
                        ElementsAreArray(words({1, 4, static_cast<uint32_t>(c.fetchedStatus)})));
        }
        // The librarian side of the handshake: version and slot count.
        host.send(kLibrarian, words({1, 0}) + words({5, 0}));
        // Both commands went out in one fragment and are answered in the order they were sent.
        EXPECT_THAT(host.nextFrame(kLibrarian), ElementsAreArray(words({1, 4, 0x01320061})));
        EXPECT_THAT(host.nextFrame(kLibrarian), ElementsAreArray(words({1, 4, 5})));
    }
}

// Each case performs one action at the device, compares the event it sends on the editor channel,
// then checks the state. Selecting and storing a preset share event type 2 and differ in the last
// word, 0 for a selection and 1 for a store. Asset and knob changes set the modified flag; the
// tuner, a device-level parameter, leaves it clear.
TEST_F(QorCommandFramesTest, deviceSideActionsSendTheirEventsAndChangeTheState) {
    struct Case {
        const char* what;
        std::function<bool(QorSimulator&)> action;
        Bytes event;
        std::function<void(QorSimulator&)> check;
    };
    const Case cases[] = {
        {"select preset 3", [](QorSimulator& s) { return s.selectPresetOnDevice(3); },
         words({2, 16, 2, 3, 2, 0}),
         [](QorSimulator& s) {
             EXPECT_EQ(s.currentIndex(), 3u);
             EXPECT_EQ(s.current().name, "Preset 4");
             EXPECT_FALSE(s.modified());
         }},
        {"store into slot 4", [](QorSimulator& s) { return s.storePresetOnDevice(4); },
         words({2, 16, 2, 4, 2, 1}),
         [](QorSimulator& s) {
             EXPECT_EQ(s.slot(4).object, (Bytes{0xC1, 0xC2}));
             EXPECT_EQ(s.slot(4).name, "Edited");
             EXPECT_EQ(s.currentIndex(), 4u);
             EXPECT_FALSE(s.modified());
         }},
        {"change the amp's asset",
         [](QorSimulator& s) { return s.changeAssetOnDevice("Amp", "ZqAmpGlassTone"); },
         words({3, 8, 2, 4}),
         [](QorSimulator& s) {
             EXPECT_EQ(s.asset("Amp"), "ZqAmpGlassTone");
             EXPECT_TRUE(s.modified());
         }},
        {"turn a knob to a float",
         [](QorSimulator& s) {
             return s.turnKnobOnDevice("GuitarProc", "FX2Mix", DeviceValue::ofFloat(0.5f));
         },
         words({4, 16, 0, 8, 4, 0x3F000000}),
         [](QorSimulator& s) {
             EXPECT_EQ(s.param("GuitarProc", "FX2Mix"), DeviceValue::ofFloat(0.5f));
             EXPECT_TRUE(s.modified());
         }},
        {"turn a knob to a boolean",
         [](QorSimulator& s) { return s.turnKnobOnDevice("Amp", "Gain", DeviceValue::ofBool(true)); },
         words({4, 16, 2, 5, 3, 1}), [](QorSimulator& s) { EXPECT_TRUE(s.modified()); }},
        {"switch the tuner on", [](QorSimulator& s) { return s.switchTunerOnDevice(true); },
         words({4, 16, 0xFFFFFFFF, 7, 4, 0x3F800000}),
         [](QorSimulator& s) {
             EXPECT_EQ(s.param("", "TunerEnable"), DeviceValue::ofFloat(1.0f));
             EXPECT_FALSE(s.modified());
         }},
        {"change a global to a symbol",
         [](QorSimulator& s) { return s.changeGlobalOnDevice(0, DeviceValue::ofSymbol(3)); },
         words({5, 12, 0, 1, 3}),
         [](QorSimulator& s) { EXPECT_EQ(s.globalValue(0), DeviceValue::ofSymbol(3)); }},
        {"change the tempo",
         [](QorSimulator& s) { return s.changeGlobalOnDevice(3, DeviceValue::ofFloat(90.0f)); },
         words({5, 12, 3, 4, 0x42B40000}), [](QorSimulator&) {}},
        {"change a system setting",
         [](QorSimulator& s) { return s.changeSystemSettingOnDevice(4, DeviceValue::ofInt(11)); },
         words({6, 12, 4, 2, 11}),
         [](QorSimulator& s) { EXPECT_EQ(s.systemSetting(4), DeviceValue::ofInt(11)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto sim = plug();
        // Bytes and name that match no slot, so that storing shows them arriving in slot 4 and
        // selecting shows them replaced by those of slot 3.
        sim->setCurrent({{0xC1, 0xC2}, "Edited", 9});
        ChannelHost host(*sim);
        ASSERT_TRUE(c.action(*sim));
        // Reading the event first means that the state is checked once the action's whole effect
        // has gone out.
        EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(c.event));
        c.check(*sim);
    }

    // Refused actions change nothing and send nothing.
    auto sim = plug();
    ChannelHost host(*sim);
    // One past the last of the five default slots.
    EXPECT_FALSE(sim->selectPresetOnDevice(5));
    // Gain is in the symbol table but is not a block, so being a known name is not enough.
    EXPECT_FALSE(sim->changeAssetOnDevice("Gain", "ZqAmpGlassTone"));
    EXPECT_FALSE(sim->turnKnobOnDevice("Amp", "NoSuchName", DeviceValue::ofInt(1)));
    // Both names are known here; what is refused is the value type, as a knob event does not carry
    // a symbol.
    EXPECT_FALSE(sim->turnKnobOnDevice("Amp", "Gain", DeviceValue::ofSymbol(1)));
    // Globals end at index 3 and, in the next line, system settings at 16, so 4 and 17 are the
    // first indices out of range.
    EXPECT_FALSE(sim->changeGlobalOnDevice(4, DeviceValue::ofInt(1)));
    EXPECT_FALSE(sim->changeSystemSettingOnDevice(17, DeviceValue::ofInt(1)));
    EXPECT_TRUE(host.quiet(kEditor));
    EXPECT_FALSE(sim->modified());
}

TEST_F(QorCommandFramesTest, hostWritesComeBackAsEventsOnlyWithTheEchoSwitch) {
    auto sim = plug();
    ChannelHost host(*sim);
    // With the switch off, the write is answered by its status and nothing more.
    host.send(kEditor, words({10, 16, 2, 5, 2, 7}));
    EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(words({1, 4, 0})));
    EXPECT_TRUE(host.quiet(kEditor));

    sim->setEchoHostWrites(true);
    host.send(kEditor, words({10, 16, 2, 5, 2, 8}));
    EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(words({1, 4, 0})));
    // The event repeats the four words of the write's payload and follows the status reply, so a
    // host sees its command confirmed before the echo.
    EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(words({4, 16, 2, 5, 2, 8})));
    host.send(kLibrarian, words({14, 4, 2}));
    EXPECT_THAT(host.nextFrame(kLibrarian), ElementsAreArray(words({1, 4, 0})));
    // The command went to the librarian, but events travel on channel 0, so the echo of the
    // selection has to be read from the editor's stream.
    EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(words({2, 16, 2, 2, 2, 0})));
}

// A tempo the host writes sets the echo's time to the beat's milliseconds, and the device says so
// whether or not it echoes host writes; without an echo time nothing follows.
TEST_F(QorCommandFramesTest, theEchoTimeFollowsATempoWrite) {
    auto sim = plug();
    // In this shorter table FX3 is symbol 1 and DelayTime symbol 2, the numbers that appear in the
    // events below.
    sim->setSymbolTableImage(buildSymbolTableImage({"GuitarProc", "FX3", "DelayTime"}));
    ChannelHost host(*sim);
    host.send(kEditor, words({12, 12, 3, 4, 0x43FA0000}));
    EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(words({1, 4, 0})));
    EXPECT_TRUE(host.quiet(kEditor));

    // Gives the device an echo time. Setting it from the test sends no event, so the next frame is
    // the reply to the tempo write.
    sim->setParam("FX3", "DelayTime", DeviceValue::ofInt(400));
    host.send(kEditor, words({12, 12, 3, 2, 480}));
    EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(words({1, 4, 0})));
    EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(words({4, 16, 1, 2, 2, 480})));
    EXPECT_EQ(sim->param("FX3", "DelayTime"), DeviceValue::ofInt(480));
    // A tempo written as the float 500.0 reaches the echo time as the integer 500, while the
    // global itself keeps the float type it was written with.
    host.send(kEditor, words({12, 12, 3, 4, 0x43FA0000}));
    EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(words({1, 4, 0})));
    EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(words({4, 16, 1, 2, 2, 500})));
    EXPECT_EQ(sim->globalValue(3), DeviceValue::ofFloat(500.0f));
}

// Each case sets one rule and sends one command. Longer and Shorter change the header's length
// along with the payload: 3 extra bytes turn a 4-byte payload into 7, and losing 5 of 12 also
// leaves 7, the status and the first three bytes of the type word. Status -6 appears as
// 0xFFFFFFFA, and version replies have no status to refuse with.
TEST_F(QorCommandFramesTest, replyFaultsShapeWhatTheHostReads) {
    using ReplyFault = Faults::ReplyFault;
    struct Case {
        const char* what;
        ReplyFault fault;
        uint8_t channel;
        Bytes request;
        std::vector<Bytes> replies;  // the frames that come back, in order
    };
    const Case cases[] = {
        {"no reply", {kEditor, 11u, Kind::NoReply}, kEditor, words({11, 4, 3}), {}},
        {"dropped reply: the write is carried out", {kEditor, 10u, Kind::Drop}, kEditor,
         words({10, 16, 2, 5, 2, 7}), {}},
        {"duplicated reply", {kEditor, 15u, Kind::Duplicate}, kEditor, words({15, 0}),
         {words({1, 4, 0}), words({1, 4, 0})}},
        {"wrong type on the editor", {kEditor, 15u, Kind::WrongType}, kEditor, words({15, 0}),
         {words({7, 4, 0})}},
        {"wrong type on the librarian", {kLibrarian, 5u, Kind::WrongType}, kLibrarian,
         words({5, 0}), {words({2, 4, 5})}},
        {"longer than its form", {kLibrarian, 5u, Kind::Longer, 0, 3}, kLibrarian, words({5, 0}),
         {words({1, 7, 5}) + Bytes{0, 0, 0}}},
        {"shorter than its form", {kEditor, 9u, Kind::Shorter, 0, 5}, kEditor,
         words({9, 8, 2, 5}), {words({1, 7, 0}) + Bytes{4, 0, 0}}},
        {"negative status for one command", {kLibrarian, 14u, Kind::NegativeStatus, 0, 0, -6},
         kLibrarian, words({14, 4, 1}), {words({1, 4, 0xFFFFFFFA})}},
        {"negative status leaves a status-less reply alone",
         {kEditor, 1u, Kind::NegativeStatus}, kEditor, words({1, 0}),
         {words({1, 4, 0x01320061})}},
        {"the fault is for another command", {kEditor, 10u, Kind::NoReply}, kEditor,
         words({15, 0}), {words({1, 4, 0})}},
        {"the fault is for the other channel", {kLibrarian, std::nullopt, Kind::NoReply}, kEditor,
         words({15, 0}), {words({1, 4, 0})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto sim = plug();
        Faults faults;
        faults.replyFaults = {c.fault};
        sim->setFaults(faults);
        ChannelHost host(*sim);
        host.send(c.channel, c.request);
        for (const Bytes& reply : c.replies) {
            EXPECT_THAT(host.nextFrame(c.channel), ElementsAreArray(reply));
        }
        // In the cases without replies this is the whole check; in the others it shows that
        // nothing follows the expected frames.
        EXPECT_TRUE(host.quiet(c.channel));
    }
}

TEST_F(QorCommandFramesTest, replyFaultsCountTheirCommandsAndStateFollowsOnlyCarriedOutOnes) {
    auto sim = plug();
    Faults faults;
    // The last field is the number of commands a rule applies to, here one each; -1 would keep it
    // in force.
    faults.replyFaults = {{kEditor, 10u, Kind::NoReply, 0, 0, -1, 1},
                          {kEditor, 12u, Kind::Drop, 0, 0, -1, 1},
                          {kEditor, 14u, Kind::NegativeStatus, 0, 0, -1, 1}};
    sim->setFaults(faults);
    ChannelHost host(*sim);
    host.send(kEditor, words({10, 16, 2, 5, 2, 7}));  // not carried out
    host.send(kEditor, words({12, 12, 3, 4, 0x42C80000}));  // carried out, reply dropped
    host.send(kEditor, words({14, 12, 4, 2, 3}));  // refused
    host.send(kEditor, words({15, 0}));
    // The first two commands send nothing back, so the first frame to arrive is the refusal of the
    // third.
    EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(words({1, 4, 0xFFFFFFFF})));
    // The modified flag is set by the tempo write, the one edit that was carried out although its
    // reply was lost.
    EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(words({1, 4, 1})));
    // The value from before the write: a command under NoReply leaves the state as it was.
    EXPECT_EQ(sim->param("Amp", "Gain"), DeviceValue::ofFloat(6.0f));
    EXPECT_EQ(sim->globalValue(3), DeviceValue::ofFloat(100.0f));
    EXPECT_EQ(sim->systemSetting(4), DeviceValue::ofInt(0));
    // Each rule applied once; the same commands now answer.
    host.send(kEditor, words({10, 16, 2, 5, 2, 7}));
    EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(words({1, 4, 0})));
    // The simulator counts down in its own copy of the rules, so the remaining count is read from
    // there; the local variable still holds 1.
    EXPECT_EQ(sim->faults().replyFaults[0].times, 0);
}

// A held reply goes out when the test releases it, and what follows it waits behind it.
TEST_F(QorCommandFramesTest, aHeldReplyHoldsBackWhatFollowsItUntilReleased) {
    auto sim = plug();
    Faults faults;
    faults.replyFaults = {{kEditor, 11u, Kind::Hold, 0, 0, -1, 1}};
    sim->setFaults(faults);
    ChannelHost host(*sim);
    sim->releaseHeldReplies();  // nothing is held yet: the reply to come is not let through
    // Both commands arrive in one fragment. The second matches no rule and could be answered at
    // once, which makes it the probe for what waits behind a held reply.
    host.send(kEditor, words({11, 4, 3}) + words({15, 0}));
    // Once a reply is known to be held, the empty log in the next check means held back and not
    // merely late.
    ASSERT_TRUE(sim->waitUntilHolding(kWaitMs));
    EXPECT_TRUE(sim->frames(kEditor, Frame::Direction::ToHost).empty());
    sim->releaseHeldReplies();
    EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(words({1, 12, 0, 4, 0x43FA0000})));
    EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(words({1, 4, 0})));
    // The rule held one reply: the same command now answers at once.
    host.send(kEditor, words({11, 4, 3}));
    EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(words({1, 12, 0, 4, 0x43FA0000})));

    // A reply held as the device is pulled out goes with its attachment, and frees the
    // simulator.
    sim->setFaults(faults);
    // Setting the same local rules again restored their count of one, so this command is held like
    // the first.
    host.send(kEditor, words({11, 4, 3}));
    ASSERT_TRUE(sim->waitUntilHolding(kWaitMs));
    sim->unplug();
    // Would time out if the worker were still waiting for a release, so it shows that unplugging
    // ended the hold.
    EXPECT_TRUE(sim->waitUntilIdle(kWaitMs));
    // The three replies read above; the one that was held at the unplug is not logged as sent.
    EXPECT_EQ(sim->frames(kEditor, Frame::Direction::ToHost).size(), 3u);
}

// A reply whose rest is held: its first bytes go out, the rest (as a channel message of its own)
// and what follows it once the test releases it.
TEST_F(QorCommandFramesTest, aReplyWhoseRestIsHeldStopsInItsMiddleUntilReleased) {
    auto sim = plug();
    Faults faults;
    // Twelve bytes are the 8-byte header and the status, so the 20-byte reply stops just before
    // its value record.
    faults.replyFaults = {{kEditor, 11u, Kind::HoldRest, 0, 12, -1, 1}};
    sim->setFaults(faults);
    ChannelHost host(*sim);
    host.send(kEditor, words({11, 4, 3}) + words({15, 0}));
    // The header already announces the full 12 payload bytes, so nextFrame() would wait here for
    // the missing eight; next() takes the part that is there.
    EXPECT_THAT(host.next(kEditor, 12), ElementsAreArray(words({1, 12, 0})));
    ASSERT_TRUE(sim->waitUntilHolding(kWaitMs));
    EXPECT_EQ(host.stream(kEditor).size(), 12u);
    sim->releaseHeldReplies();
    EXPECT_THAT(host.next(kEditor, 8), ElementsAreArray(words({4, 0x43FA0000})));
    EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(words({1, 4, 0})));
    // The first part, the rest and the reply to the second command, each in a message of its own.
    EXPECT_EQ(host.fragments(kEditor).size(), 3u);
}

TEST_F(QorCommandFramesTest, streamFaultsShapeTheChannelsBytes) {
    struct Case {
        const char* what;
        std::function<void(Faults&)> set;
        std::function<void(QorSimulator&, ChannelHost&)> run;
    };
    const Case cases[] = {
        {"a short event payload",
         [](Faults& f) { f.eventPayloadLength = 12; },
         [](QorSimulator& sim, ChannelHost& host) {
             // A failed ASSERT leaves only this function object; the loop in the test body goes on
             // with the next case.
             ASSERT_TRUE(sim.turnKnobOnDevice("Amp", "Gain", DeviceValue::ofInt(3)));
             // Cut from 16 bytes to 12, the event loses its value word but keeps the value's type,
             // and its header gives the shortened length.
             EXPECT_THAT(host.nextFrame(kEditor), ElementsAreArray(words({4, 12, 2, 5, 2})));
         }},
        {"a 17-byte event payload",
         [](Faults& f) { f.eventPayloadLength = 17; },
         [](QorSimulator& sim, ChannelHost& host) {
             ASSERT_TRUE(sim.selectPresetOnDevice(1));
             EXPECT_THAT(host.nextFrame(kEditor),
                         ElementsAreArray(words({2, 17, 2, 1, 2, 0}) + Bytes{0}));
         }},
        {"a symbol-table size past the image",
         [](Faults& f) { f.symbolTableSizeExcess = 10; },
         [this](QorSimulator&, ChannelHost& host) {
             host.send(kEditor, words({2, 0}) + words({3, 0}));
             // Only the announced size grows by 10; the table reply below has the image's real
             // length in its header.
             EXPECT_THAT(host.nextFrame(kEditor),
                         ElementsAreArray(words({1, 4, static_cast<uint32_t>(image.size() + 10)})));
             EXPECT_THAT(host.nextFrame(kEditor),
                         ElementsAreArray(words({1, static_cast<uint32_t>(image.size())}) + image));
         }},
        {"a type-0 message with a payload before each librarian reply",
         [](Faults& f) { f.frames[kLibrarian].emptyMessageBeforeReply = 9; },
         [](QorSimulator&, ChannelHost& host) {
             host.send(kLibrarian, words({5, 0}));
             // The extra message has an ordinary frame header, so it is read like any frame: type
             // 0 and nine zero bytes.
             EXPECT_THAT(host.nextFrame(kLibrarian), ElementsAreArray(words({0, 9}) + Bytes(9, 0)));
             EXPECT_THAT(host.nextFrame(kLibrarian), ElementsAreArray(words({1, 4, 5})));
         }},
        {"frames cut across fragments at chosen offsets",
         [](Faults& f) { f.frames[kEditor].splitAt = {10, 2}; },
         [](QorSimulator&, ChannelHost& host) {
             host.send(kEditor, words({11, 4, 3}));
             // The offsets were given as 10 and then 2, and the 20-byte frame still comes out in
             // order, as pieces of 2, 8 and 10 bytes that join to the usual reply.
             EXPECT_THAT(host.nextFrame(kEditor),
                         ElementsAreArray(words({1, 12, 0, 4, 0x43FA0000})));
             const std::vector<Bytes> fragments = host.fragments(kEditor);
             ASSERT_EQ(fragments.size(), 3u);
             // Data lengths 2, 8 and 10, each message with its own sequence number.
             EXPECT_EQ(fragments[0][11], 1);
             // Looking at byte 11 is enough: it holds the low four bits of the length less one,
             // and lengths up to 16 leave byte 10 at zero.
             EXPECT_EQ(fragments[1][11], 7);
             EXPECT_EQ(fragments[2][11], 9);
             EXPECT_EQ(fragments[2][8], 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto sim = plug();
        Faults faults;
        c.set(faults);
        sim->setFaults(faults);
        ChannelHost host(*sim);
        c.run(*sim, host);
    }
}

// Sends two commands together and pulls the device out during or between the replies, then checks
// how much had reached the host. Without a byte count, UnplugMidReply sends half the frame: 6 of
// the 12 bytes, the type word and two bytes of the length.
TEST_F(QorCommandFramesTest, unplugsBetweenFramesOrInTheMiddleOfAReply) {
    struct Case {
        const char* what;
        std::function<void(Faults&)> set;
        Bytes seen;  // the editor stream the host has when the device is gone
    };
    const Case cases[] = {
        {"after the first of two frames",
         [](Faults& f) { f.frames[kEditor].unplugAfterFrames = 1; }, words({1, 4, 0x01320061})},
        {"half-way through a reply",
         [](Faults& f) { f.replyFaults = {{kEditor, 15u, Kind::UnplugMidReply}}; },
         words({1, 4, 0x01320061}) + words({1}) + Bytes{4, 0}},
        {"after three bytes of a reply",
         [](Faults& f) { f.replyFaults = {{kEditor, 15u, Kind::UnplugMidReply, 0, 3}}; },
         words({1, 4, 0x01320061}) + Bytes{1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto sim = plug();
        Faults faults;
        c.set(faults);
        sim->setFaults(faults);
        ChannelHost host(*sim);
        host.send(kEditor, words({1, 0}) + words({15, 0}));
        ASSERT_TRUE(host.raw().waitForNotices(0, 1, kWaitMs));
        // The order matters: the simulator finishes sending first, then the service finishes
        // delivering, and after both the host's stream can no longer change.
        ASSERT_TRUE(sim->waitUntilIdle(kWaitMs));
        service->waitUntilIdle();
        EXPECT_FALSE(sim->plugged());
        // Compares the raw stream, since nextFrame() would wait for the rest of a reply that was
        // cut off.
        EXPECT_THAT(host.stream(kEditor), ElementsAreArray(c.seen));
    }
}

// The table's file name depends on both model and editor version: version 0x01300063 gives one
// name for Qor10Zr and another for Qor30ZrAcoustic.
TEST_F(QorCommandFramesTest, writesAResourceFolderForTheEngine) {
    zqtest::TempFolder folder;
    struct Case {
        Model model;
        uint32_t version;
        const char* table;
    };
    const Case cases[] = {
        {Model::Qor30ZrWireless, 0x01320061, "XjMainSymTab.dat"},
        {Model::Qor10Zr, 0x01300063, "XjMainSymTab130.dat"},
        {Model::Qor10ZrWireless, 0x0131006B, "XjMainSymTab131.dat"},
        {Model::Qor30ZrAcoustic, 0x01300063, "XjAMainSymTab.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        // Built but not plugged: writing the folder needs the simulator's table, model and
        // version, not an attachment.
        QorSimulator sim(service, c.model);
        sim.setEditorVersion(c.version);
        // A folder of its own per case, so a file left by one case cannot satisfy the check of
        // another. It is created first because writeResourceFolder expects an existing folder.
        const std::filesystem::path dir = folder.path() / c.table;
        std::filesystem::create_directory(dir);
        ASSERT_TRUE(sim.writeResourceFolder(dir.string()));
        for (const char* name : {"qor-amps.models", "qor-effects.models", "default_preset.json",
                                 "default_preset_acoustic.json"}) {
            EXPECT_TRUE(std::filesystem::is_regular_file(dir / name)) << name;
        }
        std::ifstream in(dir / c.table, std::ios::binary);
        // The extra parentheses around the first iterator keep the line from being parsed as a
        // function declaration. Stream buffer iterators copy every byte, including those that
        // formatted reading would skip as white space.
        const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(written, sim.symbolTableImage());
    }
    // By default the simulator answers with the fixture table of its model, which holds the
    // names the editor channel carries.
    QorSimulator electric(service, Model::Qor30ZrWireless);
    QorSimulator acoustic(service, Model::Qor30ZrAcoustic);
    // The default tables differ between the two models, so a name's index must be looked up in the
    // table of the simulator in use.
    EXPECT_NE(electric.symbolTableImage(), acoustic.symbolTableImage());
    for (const char* name : {"GuitarProc", "StereoImager", "FX2Mix", "Gain", "MicVolume",
                             "TunerEnable", "ResonanceQ", "ZqAmpCrunchBox"}) {
        EXPECT_NE(electric.symbolIndex(name), QorSimulator::kNoIndex) << name;
        EXPECT_NE(acoustic.symbolIndex(name), QorSimulator::kNoIndex) << name;
    }
    // Neither level of the target path exists, so the files cannot be opened and the call must
    // report it by returning false.
    QorSimulator broken(service, Model::Qor10Zr);
    EXPECT_FALSE(broken.writeResourceFolder((folder.path() / "missing" / "folder").string()));
}

}  // namespace
