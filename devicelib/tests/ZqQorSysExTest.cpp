/*
 * Tests the SysEx request builders, the reply parsers and the model table against exact byte
 * sequences. Helpers in the unnamed namespace lay out well-formed messages; the tests parse them,
 * then change, shorten or lengthen a copy and expect the parser to refuse it or to read less from
 * it. Version replies take the longest path: two trace records are joined, packed into 7-bit data,
 * framed, and must come back out as decoded fields. The tests share no state, so their order does
 * not matter. Within a test one result object often serves several calls, so later checks also
 * show that earlier values were replaced.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SysExPacking.h"
#include "ZqQorModelTable.h"
#include "ZqQorSysEx.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Turns a fixed-size request into a vector, so that one EXPECT_EQ against a literal checks both
// the length and the content.
template <size_t N>
Bytes toBytes(const std::array<uint8_t, N>& a) {
    return Bytes(a.begin(), a.end());
}

// The maker's identity message as the vezurozer sends it: the text "Taloran Qor" at byte 10
// with its NUL at 21, the firmware name at 22, the version text 16 bytes after that NUL.
Bytes identityMessage(uint8_t family, uint8_t model, const std::string& firmware,
                      const std::string& version) {
    Bytes m = {0xF0, 0x00, 0x01, 0x0C, family, model, 0x00, 0x00, 0x06, 0x02};
    const std::string text = "Taloran Qor";
    m.insert(m.end(), text.begin(), text.end());
    m.push_back(0x00);
    m.insert(m.end(), firmware.begin(), firmware.end());
    // Pads with zeros up to byte 37, which also supplies the NUL that ends the firmware name:
    // "main" fills bytes 22 to 25 and its NUL is byte 26. A name longer than 14 characters would
    // lose that NUL, and one longer than 15 would be cut.
    m.resize(37, 0x00);
    m.insert(m.end(), version.begin(), version.end());
    m.push_back(0x00);
    m.push_back(0xF7);
    return m;
}

// A 13-byte trace record.
Bytes record(uint8_t major, uint8_t minor, uint8_t build, uint8_t letter, uint8_t userCode,
             uint32_t lot, uint8_t wafer, uint8_t dieX, uint8_t dieY) {
    // The lot is stored high byte first in bytes 5 to 8, so 0x01020304 becomes 01 02 03 04.
    return {major,
            minor,
            build,
            letter,
            userCode,
            static_cast<uint8_t>(lot >> 24),
            static_cast<uint8_t>(lot >> 16),
            static_cast<uint8_t>(lot >> 8),
            static_cast<uint8_t>(lot),
            wafer,
            dieX,
            dieY,
            0x00};
}

// Frames a payload as a version reply: eight header bytes, the packed payload, then F7. Packing is
// needed because SysEx data bytes must stay below 0x80, while trace records use full bytes; seven
// payload bytes travel as a group of eight.
Bytes versionReply(uint8_t family, uint8_t model, uint8_t transmitterFlag, Bytes payload) {
    Bytes m = {0xF0, 0x00, 0x01, 0x0C, family, model, 0x7C, transmitterFlag};
    Bytes packed(sysEx7BitPackedLength(static_cast<uint32_t>(payload.size())));
    packSysEx7Bit(packed.data(), payload.data(), static_cast<uint32_t>(payload.size()));
    m.insert(m.end(), packed.begin(), packed.end());
    m.push_back(0xF7);
    return m;
}

// Appends a 32-bit word as eight bytes of four bits each, lowest nibble first: 0x12345678 becomes
// 08 07 06 05 04 03 02 01.
void appendNibbles(Bytes& m, uint32_t word) {
    for (int k = 0; k < 8; ++k) {
        m.push_back(static_cast<uint8_t>((word >> (4 * k)) & 0x0F));
    }
}

// Builds a 33-byte reply: eight header bytes, three words of eight nibbles, then F7. The family is
// fixed at 0x24, so a family mismatch is tested by asking the parser for another one.
Bytes componentReply(uint8_t model, uint8_t index, uint32_t version, uint32_t a, uint32_t b) {
    Bytes m = {0xF0, 0x00, 0x01, 0x0C, 0x24, model, 0x6E, index};
    appendNibbles(m, version);
    appendNibbles(m, a);
    appendNibbles(m, b);
    m.push_back(0xF7);
    return m;
}

// Passes the vector's own size as the length, so a test shortens a message by shortening the
// vector.
bool parseIdentity(const Bytes& m, uint8_t family, ZqQorSysEx::Identity& out) {
    return ZqQorSysEx::ParseIdentityMessage(m.data(), static_cast<uint32_t>(m.size()), family, out);
}

}  // namespace

TEST(ZqQorSysExTest, RequestsCarryTheirFixedBytes) {
    // This is the standard MIDI identity request; 7F addresses all devices.
    EXPECT_EQ(toBytes(ZqQorSysEx::IdentityRequest()), (Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
    // The requests to the device itself carry 0x22 at byte 4, whereas the replies parsed in the
    // tests below carry 0x24. The model follows at byte 5 and the command at byte 6.
    EXPECT_EQ(toBytes(ZqQorSysEx::VersionQuery(2)),
              (Bytes{0xF0, 0x00, 0x01, 0x0C, 0x22, 0x02, 0x7C, 0x00, 0xF7}));
    EXPECT_EQ(toBytes(ZqQorSysEx::ComponentQuery(3, 11)),
              (Bytes{0xF0, 0x00, 0x01, 0x0C, 0x22, 0x03, 0x04, 0x0B, 0xF7}));
    EXPECT_EQ(toBytes(ZqQorSysEx::VendorRequest(0x12)),
              (Bytes{0xF0, 0x43, 0x7D, 0x10, 0x51, 0x12, 0xF7}));
    EXPECT_EQ(toBytes(ZqQorSysEx::RebootCommand(1)),
              (Bytes{0xF0, 0x00, 0x01, 0x0C, 0x22, 0x01, 0x7A, 0x00, 0xF7}));
}

TEST(ZqQorSysExTest, UniversalIdentityReplyMustBeExactlySeventeenBytes) {
    const Bytes good = {0xF0, 0x7E, 0x05, 0x06, 0x02, 0x00, 0x01, 0x0C, 0x24,
                        0x00, 0x02, 0x00, 0x01, 0x03, 0x01, 0x00, 0xF7};
    EXPECT_TRUE(ZqQorSysEx::IsUniversalIdentityReply(good.data(), 17));

    struct Case {
        const char* what;
        size_t index;  // byte to change, or SIZE_MAX for a length change
        uint8_t value;
        uint32_t length;
    };
    // Each case departs from the good message in one respect only, so a refusal points to that one
    // check.
    const Case cases[] = {
        {"16 bytes", SIZE_MAX, 0, 16},     {"18 bytes", SIZE_MAX, 0, 18},
        {"not F0", 0, 0xF1, 17},           {"not universal", 1, 0x7F, 17},
        {"not general info", 3, 0x07, 17}, {"a request", 4, 0x01, 17},
        {"other maker", 7, 0x0D, 17},
    };
    for (const Case& c : cases) {
        Bytes m = good;
        // The extra F7 keeps the 18-byte case inside the buffer and lets it still end in F7, so
        // only its length can get it refused.
        m.resize(18, 0xF7);
        if (c.index != SIZE_MAX) {
            m[c.index] = c.value;
        }
        EXPECT_FALSE(ZqQorSysEx::IsUniversalIdentityReply(m.data(), c.length)) << c.what;
    }
}

TEST(ZqQorSysExTest, IdentityMessageNamesModelFirmwareAndVersion) {
    ZqQorSysEx::Identity id;
    ASSERT_TRUE(parseIdentity(identityMessage(0x24, 2, "main", "1.3.1.0.j"), 0x24, id));
    EXPECT_EQ(id.model, 2);
    EXPECT_EQ(id.firmware, ZqQorSysEx::Firmware::kMain);
    // The second and the last dot are dropped from "1.3.1.0.j". In the packed number the digits 3
    // and 1 become the byte 0x31, and the letter 'j' is 0x6A.
    EXPECT_STREQ(id.versionText.text(), "1.31.0j");
    EXPECT_EQ(id.version, 0x0131006Au);

    ASSERT_TRUE(parseIdentity(identityMessage(0x24, 1, "updater", "1.3.1.0.j"), 0x24, id));
    EXPECT_EQ(id.firmware, ZqQorSysEx::Firmware::kUpdater);
    // The updater message carries the same version text, yet the number must be 0. As id still
    // held 0x0131006A from the first call, this also shows that the parser resets it.
    EXPECT_EQ(id.version, 0u);

    // A model byte outside the table is still an identity message; the caller decides.
    ASSERT_TRUE(parseIdentity(identityMessage(0x24, 4, "main", "1.3.1.0.j"), 0x24, id));
    EXPECT_EQ(id.model, 4);
    EXPECT_EQ(id.firmware, ZqQorSysEx::Firmware::kMain);

    // Without the fourth dot and the letter the text is not accepted as a version, so both the
    // text and the number fall back.
    ASSERT_TRUE(parseIdentity(identityMessage(0x24, 0, "main", "1.3.1.0"), 0x24, id));
    EXPECT_STREQ(id.versionText.text(), "Unknown");
    EXPECT_EQ(id.version, 0u);

    ASSERT_TRUE(parseIdentity(identityMessage(0x24, 0, "boot", "1.3.1.0.j"), 0x24, id));
    EXPECT_EQ(id.firmware, ZqQorSysEx::Firmware::kNotNamed);

    // "main" must be followed by its NUL.
    ASSERT_TRUE(parseIdentity(identityMessage(0x24, 0, "mainx", "1.3.1.0.j"), 0x24, id));
    EXPECT_EQ(id.firmware, ZqQorSysEx::Firmware::kNotNamed);
}

TEST(ZqQorSysExTest, IdentityMessageIsRefusedOnWrongHeaderBytes) {
    const Bytes good = identityMessage(0x24, 2, "main", "1.3.1.0.j");
    ZqQorSysEx::Identity id;
    EXPECT_FALSE(parseIdentity(identityMessage(0x22, 2, "main", "1.3.1.0.j"), 0x24, id))
        << "family 22";
    for (size_t index : {1u, 2u, 3u, 8u, 9u}) {
        Bytes m = good;
        // Flipping the lowest bit gives a wrong value whatever the byte held. Family and model,
        // bytes 4 and 5, are left out because other checks cover them.
        m[index] ^= 0x01;
        EXPECT_FALSE(parseIdentity(m, 0x24, id)) << "byte " << index;
    }
    EXPECT_FALSE(ZqQorSysEx::ParseIdentityMessage(good.data(), 11, 0x24, id));
}

// Every offset the reader uses lies inside the bytes received: messages cut at any point are
// either refused or read only as far as they go (the sanitizer build catches any over-read,
// since each cut message lives in a buffer of exactly its length).
TEST(ZqQorSysExTest, IdentityMessageCutAnywhereIsReadWithinItsLength) {
    const Bytes full = identityMessage(0x24, 2, "main", "1.3.1.0.j");
    // The loop includes both ends. At cut 0 the vector's data() may be null, so the parser has to
    // test the length before it reads.
    for (size_t cut = 0; cut <= full.size(); ++cut) {
        Bytes m(full.begin(), full.begin() + static_cast<long>(cut));
        m.shrink_to_fit();
        ZqQorSysEx::Identity id;
        const bool accepted = parseIdentity(m, 0x24, id);
        // Twelve bytes hold the ten header bytes and just "Ta" of the text, so acceptance does not
        // depend on the whole text being there.
        EXPECT_EQ(accepted, cut >= 12) << cut;
        // The NUL after "main" is byte 26, so 27 bytes are needed before the name counts as
        // complete.
        if (cut < 27) {
            EXPECT_EQ(id.firmware, ZqQorSysEx::Firmware::kNotNamed) << cut;
        } else if (cut <= 37 + 7) {
            // The version text is missing or holds at most "1.3.1.0", three dots.
            EXPECT_EQ(id.firmware, ZqQorSysEx::Firmware::kMain) << cut;
            EXPECT_STREQ(id.versionText.text(), "Unknown") << cut;
        }
    }

    // No NUL after the text at byte 10: no version text at all.
    Bytes noEnd = {0xF0, 0x00, 0x01, 0x0C, 0x24, 0x02, 0x00, 0x00, 0x06, 0x02};
    // Fills bytes 10 to 21 with letters, so byte 21 holds no NUL. The firmware name is still
    // found, as it is read from byte 22. The first NUL is now byte 26, and 16 bytes after it would
    // be 42, beyond the 40 bytes present.
    noEnd.resize(22, 'x');
    const std::string main = "main";
    noEnd.insert(noEnd.end(), main.begin(), main.end());
    noEnd.push_back(0x00);
    noEnd.resize(40, 'y');
    ZqQorSysEx::Identity id;
    ASSERT_TRUE(parseIdentity(noEnd, 0x24, id));
    EXPECT_EQ(id.firmware, ZqQorSysEx::Firmware::kMain);
    EXPECT_STREQ(id.versionText.text(), "Unknown");
}

TEST(ZqQorSysExTest, TraceRecordGivesUniqueIdAndPackedVersion) {
    const Bytes r = record(1, 31, 0, 'J', 0x12, 0x01020304, 3, 5, 6);
    // From the top: user code 0x12, lot 0x01020304, then 24 bits for the position. Wafer 3 shifted
    // by 19 gives 0x180000, die X 5 shifted by 12 gives 0x5000 and die Y 6 shifted by 5 gives
    // 0xC0, together 0x1850C0.
    EXPECT_EQ(ZqQorSysEx::TraceRecordUniqueId(r.data()), 0x12010203041850C0ull);
    // The minor number is written as decimal digits, so 31 becomes 0x31, and 'J' is lowered to
    // 'j', 0x6A. The result equals the number parsed from the identity text "1.3.1.0.j".
    EXPECT_EQ(ZqQorSysEx::TraceRecordVersion(r.data()), 0x0131006Au);

    const ZqQorTraceRecord decoded = ZqQorSysEx::DecodeTraceRecord(r.data());
    EXPECT_EQ(decoded.dieY, 6u);
    EXPECT_EQ(decoded.dieX, 5u);
    EXPECT_EQ(decoded.waferNumber, 3u);
    EXPECT_EQ(decoded.userCode, 0x12u);
    EXPECT_EQ(decoded.waferLot, 0x01020304u);
    EXPECT_EQ(decoded.firmwareVersion, 0x0131006Au);

    // Wafer number, die X and die Y keep only their field's bits; the letter rule of the packed
    // version keeps lower-case letters and drops everything else.
    const Bytes wide = record(2, 5, 7, '3', 0, 0, 0xFF, 0xFF, 0xFF);
    // The three fields are 5, 7 and 7 bits wide and fill bits 5 to 23. The lowest five bits stay
    // zero, and nothing spills into the lot above.
    EXPECT_EQ(ZqQorSysEx::TraceRecordUniqueId(wide.data()), 0x0000000000FFFFE0ull);
    EXPECT_EQ(ZqQorSysEx::TraceRecordVersion(wide.data()), 0x02050700u);
    const Bytes lower = record(1, 9, 2, 'b', 0, 0, 0, 0, 0);
    EXPECT_EQ(ZqQorSysEx::TraceRecordVersion(lower.data()), 0x01090262u);
    // A minor number above 99 cannot reach the major number.
    const Bytes overflow = record(1, 250, 0, 0, 0, 0, 0, 0, 0);
    // Written as tens and units, 250 would be 25 shifted by 4, or 0x190, whose ninth bit would
    // turn major 1 into 2 if it were not masked off.
    EXPECT_EQ(ZqQorSysEx::TraceRecordVersion(overflow.data()) >> 24, 1u);
}

TEST(ZqQorSysExTest, VersionReplyCarriesBothRecords) {
    Bytes payload = record(1, 2, 3, 0, 0x12, 0x01020304, 3, 5, 6);
    const Bytes tx = record(4, 5, 6, 'c', 1, 0x0A0B0C0D, 1, 2, 3);
    // The receiver's record comes first and the transmitter's starts at payload byte 13; the
    // parser tells them apart by position alone.
    payload.insert(payload.end(), tx.begin(), tx.end());
    const Bytes m = versionReply(0x24, 1, 0x01, payload);

    ZqQorSysEx::Versions v;
    ASSERT_TRUE(
        ZqQorSysEx::ParseVersionReply(m.data(), static_cast<uint32_t>(m.size()), 0x24, 1, v));
    EXPECT_TRUE(v.transmitterPresent);
    EXPECT_EQ(v.receiverUniqueId, 0x12010203041850C0ull);
    EXPECT_EQ(v.receiver.firmwareVersion, 0x01020300u);
    EXPECT_EQ(v.transmitter.userCode, 1u);
    EXPECT_EQ(v.transmitter.waferLot, 0x0A0B0C0Du);
    EXPECT_EQ(v.transmitter.firmwareVersion, 0x04050663u);
    EXPECT_EQ(v.transmitterUniqueId, ZqQorSysEx::TraceRecordUniqueId(tx.data()));

    // Same payload, but the flag at byte 7 is 0. Presence follows the flag and not the record's
    // content, and the true left in v by the first call must be cleared.
    const Bytes absent = versionReply(0x24, 1, 0x00, payload);
    ASSERT_TRUE(ZqQorSysEx::ParseVersionReply(absent.data(), static_cast<uint32_t>(absent.size()),
                                              0x24, 1, v));
    EXPECT_FALSE(v.transmitterPresent);
}

TEST(ZqQorSysExTest, VersionReplyIsRefusedWhenShortOrMisaddressed) {
    Bytes payload(26, 0x11);
    const Bytes good = versionReply(0x24, 2, 0x00, payload);
    ZqQorSysEx::Versions v;
    auto parse = [&v](const Bytes& m, uint8_t model) {
        return ZqQorSysEx::ParseVersionReply(m.data(), static_cast<uint32_t>(m.size()), 0x24, model,
                                             v);
    };
    EXPECT_TRUE(parse(good, 2));
    EXPECT_FALSE(parse(good, 1)) << "other model";
    EXPECT_FALSE(parse(versionReply(0x22, 2, 0x00, payload), 2)) << "family 22";

    // Three packed groups hold only 21 bytes: not enough for both records.
    EXPECT_FALSE(parse(versionReply(0x24, 2, 0x00, Bytes(21, 0x11)), 2));
    // Long enough overall, but an F7 ends the payload after three groups.
    Bytes early = good;
    // Byte 32 is the first byte of the fourth packed group, so just 21 payload bytes can be
    // unpacked before the F7.
    early[8 + 24] = 0xF7;
    EXPECT_FALSE(parse(early, 2));
    Bytes command = good;
    command[6] = 0x7B;
    EXPECT_FALSE(parse(command, 2));

    // Cut anywhere: refused below the four groups, never read past the cut.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        Bytes m(good.begin(), good.begin() + static_cast<long>(cut));
        m.shrink_to_fit();
        // The two records take 26 bytes, and three groups carry 21, so a fourth is needed. The
        // threshold is therefore 8 + 32 = 40 bytes, and it does not count the closing F7.
        EXPECT_EQ(parse(m, 2), cut >= 8 + 32) << cut;
    }
}

TEST(ZqQorSysExTest, ComponentReplyDecodesNibbleWords) {
    const Bytes m = componentReply(2, 7, 0x0131006A, 0x12345678, 0x9ABCDEF0);
    ZqQorSysEx::Component c;
    ASSERT_TRUE(ZqQorSysEx::ParseComponentReply(m.data(), 33, 0x24, 2, 7, c));
    EXPECT_EQ(c.version, 0x0131006Au);
    EXPECT_EQ(c.wordA, 0x12345678u);
    EXPECT_EQ(c.wordB, 0x9ABCDEF0u);

    // The buffer is unchanged and only the stated length drops by one, to just before the F7.
    EXPECT_FALSE(ZqQorSysEx::ParseComponentReply(m.data(), 32, 0x24, 2, 7, c)) << "short";
    EXPECT_FALSE(ZqQorSysEx::ParseComponentReply(m.data(), 33, 0x24, 2, 6, c)) << "other index";
    EXPECT_FALSE(ZqQorSysEx::ParseComponentReply(m.data(), 33, 0x24, 3, 7, c)) << "other model";
    EXPECT_FALSE(ZqQorSysEx::ParseComponentReply(m.data(), 33, 0x22, 2, 7, c)) << "family";
}

TEST(ZqQorSysExTest, VendorReplyIsSevenBytesWithReplyCode) {
    uint8_t value = 0;
    const Bytes good = {0xF0, 0x43, 0x7D, 0x10, 0x50, 0x05, 0xF7};
    ASSERT_TRUE(ZqQorSysEx::ParseVendorReply(good.data(), 7, value));
    EXPECT_EQ(value, 5);

    Bytes request = good;
    request[4] = 0x51;
    EXPECT_FALSE(ZqQorSysEx::ParseVendorReply(request.data(), 7, value));
    Bytes longer = good;
    // The extra byte goes in before the F7, so the header, reply code and ending still match and
    // only the length is wrong.
    longer.insert(longer.end() - 1, 0x00);
    EXPECT_FALSE(ZqQorSysEx::ParseVendorReply(longer.data(), 8, value));
}

TEST(ZqQorSysExTest, TransmitterGenerationFromUserCode) {
    EXPECT_EQ(ZqQorSysEx::TransmitterMidiId(0), 0x190103u);
    EXPECT_EQ(ZqQorSysEx::TransmitterMidiId(1), 0x19010Au);
    // A user code without an entry gives all ones, which does not fit in the 24 bits the other two
    // IDs use; callers must check for it before using the result as an ID.
    EXPECT_EQ(ZqQorSysEx::TransmitterMidiId(2), 0xFFFFFFFFu);
}

TEST(ZqQorSysExTest, ModelTableByModelByteAndUsbProductId) {
    for (uint8_t model = 0; model < 4; ++model) {
        const ZqQorModel* byByte = ZqQorModelTable::ByModelByte(model);
        ASSERT_NE(byByte, nullptr);
        EXPECT_EQ(byByte->midiDeviceId, 0x240000u + model);
        // Compares pointers, so both lookups must return the same table entry and not merely equal
        // ones.
        EXPECT_EQ(ZqQorModelTable::ByUsbProductId(0x7181 + model), byByte);
    }
    EXPECT_STREQ(ZqQorModelTable::ByModelByte(3)->officialName, "Qor 30Zr Acoustic");
    EXPECT_STREQ(ZqQorModelTable::ByModelByte(3)->shortName, "Qor-30ZrA");
    EXPECT_STREQ(ZqQorModelTable::ByModelByte(1)->usbPortName, "Qor10Zr WIRELESS");
    // Model 4 and the product IDs 0x7180 and 0x7185 lie just outside the four entries, so an
    // off-by-one in either lookup shows up here. Callers must handle the null.
    EXPECT_EQ(ZqQorModelTable::ByModelByte(4), nullptr);
    EXPECT_EQ(ZqQorModelTable::ByUsbProductId(0x7185), nullptr);
    EXPECT_EQ(ZqQorModelTable::ByUsbProductId(0x7180), nullptr);
}
