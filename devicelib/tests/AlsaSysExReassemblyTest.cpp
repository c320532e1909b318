/*
 * Feeds long SysEx messages through the ALSA decoder and a virtual MIDI service into a system MIDI
 * port, then reads them back. The message is cut into sequencer events, each decoded to a packet
 * and injected at the scripted device's source. The port must be bound and open before the first
 * packet, and the service idle before the read.
 */
#if ZQ_HAVE_ALSA

#include <gtest/gtest.h>

#include <vector>

#include "AlsaSeqTranslation.h"
#include "ScriptedQor.h"
#include "VirtualMidiService.h"
#include "ZqSystemMidiMsgPort.h"

namespace {

using zqtest::Bytes;
using zqtest::ScopedTimeScale;
using zqtest::ScriptedQor;

// A long SysEx message from the sequencer arrives as several SysEx events cut wherever the
// sender's buffer ended, with a real-time byte between two of them. The ALSA backend turns each
// event into one packet; the SysEx port must give the message back byte for byte.
TEST(AlsaSysExReassemblyTest, aMessageCutIntoSequencerEventsComesOutWhole) {
    ScopedTimeScale scale{0.01};
    auto service = VirtualMidiService::installNew();
    {
        ScriptedQor qor(*service, "Qor30Zr WIRELESS");
        ZqSystemMidiMsgPort port(nullptr, 4, "Qor", "Qor");
        ASSERT_EQ(port.Bind(), 0);
        ASSERT_EQ(port.Open(), 0);
        AlsaMidiEventCodec decoder;
        uint32_t seed = 12345;
        for (std::size_t length : {std::size_t{16}, std::size_t{4096}, std::size_t{65535}}) {
            SCOPED_TRACE(length);
            Bytes message(length);
            for (std::size_t i = 0; i < length; ++i) {
                // The mask keeps the data below 0x80, so that no byte inside the message looks
                // like a status byte.
                message[i] = static_cast<uint8_t>((i * 13 + 5) & 0x7F);
            }
            message.front() = 0xF0;
            message.back() = 0xF7;
            std::size_t offset = 0;
            int events = 0;
            while (offset < length) {
                seed = seed * 1103515245u + 12345u;
                // Cuts are 1 to 256 bytes and repeat on each run because the seed is fixed. The
                // first comes to 221, so the 16-byte message goes out in one event and the clock
                // below waits for a longer one.
                const std::size_t cut =
                    std::min<std::size_t>(1 + (seed >> 16) % 256, length - offset);
                snd_seq_event_t event;
                snd_seq_ev_clear(&event);
                snd_seq_ev_set_sysex(&event, static_cast<unsigned>(cut), message.data() + offset);
                ASSERT_EQ(service->injectPackets(qor.source(), {decoder.decode(event)}), noErr);
                offset += cut;
                if (++events == 2) {
                    snd_seq_event_t clock;
                    snd_seq_ev_clear(&clock);
                    clock.type = SND_SEQ_EVENT_CLOCK;
                    ASSERT_EQ(service->injectPackets(qor.source(), {decoder.decode(clock)}), noErr);
                }
            }
            ASSERT_TRUE(service->waitUntilIdle());
            Bytes buffer(65536);
            const int32_t read =
                port.ReadSysEx(buffer.data(), static_cast<uint32_t>(buffer.size()));
            ASSERT_EQ(read, static_cast<int32_t>(length));
            buffer.resize(length);
            EXPECT_EQ(buffer, message);
            // A second read gives 0: neither a rest of the message nor the clock byte is left
            // behind.
            EXPECT_EQ(port.ReadSysEx(buffer.data(), static_cast<uint32_t>(buffer.size())), 0);
        }
        port.Close();
        port.Unbind();
    }
    // Uninstalled only after the inner block has destroyed the port and the scripted device that
    // use the service.
    MidiService::install(nullptr);
}

}  // namespace

#endif  // ZQ_HAVE_ALSA
