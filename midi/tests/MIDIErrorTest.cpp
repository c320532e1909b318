/*
 * Checks how a platform status becomes a named error case, a printable text and a thrown
 * MIDIError. A status first makes a Message, a Message with a comment makes the error, and check()
 * joins both steps for a call that failed. The second test also routes printLine through the
 * process-wide print sink and has to put that sink back itself, as there is no fixture here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MIDIError.h"

namespace {

using zq::midi::MIDIError;
using Case = MIDIError::Message::Case;

// The named codes run from -10844 to -10830 without a gap. The rows -10829 and -10845 lie one step
// outside on either side, so a range check that is off by one fails here.
TEST(MIDIErrorTest, MapsEveryPlatformStatusToItsCase) {
    struct Row {
        OSStatus status;
        Case expected;
        const char* text;
    };
    const Row rows[] = {
        {-10830, Case::invalidClient, "invalidClient"},
        {-10831, Case::invalidPort, "invalidPort"},
        {-10832, Case::wrongEndpointType, "wrongEndpointType"},
        {-10833, Case::noConnection, "noConnection"},
        {-10834, Case::unknownEndpoint, "unknownEndpoint"},
        {-10835, Case::unknownProperty, "unknownProperty"},
        {-10836, Case::wrongPropertyType, "wrongPropertyType"},
        {-10837, Case::noCurrentSetup, "noCurrentSetup"},
        {-10838, Case::messageSendError, "messageSendError"},
        {-10839, Case::serverStartError, "serverStartError"},
        {-10840, Case::setupFormatError, "setupFormatError"},
        {-10841, Case::wrongThread, "wrongThread"},
        {-10842, Case::objectNotFound, "objectNotFound"},
        {-10843, Case::idNotUnique, "idNotUnique"},
        {-10844, Case::notPermitted, "notPermitted"},
        {-10829, Case::unknown, "unknown(status: -10829)"},
        {-10845, Case::unknown, "unknown(status: -10845)"},
        {-50, Case::unknown, "unknown(status: -50)"},
        {1, Case::unknown, "unknown(status: 1)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        const MIDIError::Message message(row.status);
        EXPECT_EQ(message.kind, row.expected);
        EXPECT_EQ(message.text(), row.text);
    }
    // Unknown messages compare by their status as well, while a named case is equal however it was
    // built: the 0 passed beside invalidPort does not count.
    EXPECT_FALSE(MIDIError::Message(-50) == MIDIError::Message(-51));
    EXPECT_TRUE(MIDIError::Message(-10831) == MIDIError::Message(Case::invalidPort, 0));
}

TEST(MIDIErrorTest, DescribesItselfThrowsAndPrintsThroughTheSink) {
    const MIDIError error(MIDIError::Message(-50), "Disposing of MIDIPort");
    EXPECT_EQ(error.debugDescription(),
              "MIDIError(message: unknown(status: -50), comment: Disposing of MIDIPort)");
    EXPECT_STREQ(error.what(), error.debugDescription().c_str());

    EXPECT_NO_THROW(zq::midi::check(noErr, "anything"));
    try {
        zq::midi::check(kMIDIInvalidClient, "Creating MIDIClient with name \"x\"");
        FAIL() << "no throw";
    } catch (const MIDIError& thrown) {
        EXPECT_EQ(thrown.message.kind, Case::invalidClient);
        EXPECT_EQ(thrown.comment, "Creating MIDIClient with name \"x\"");
    }

    std::vector<std::string> lines;
    zq::midi::setPrintSink([&](const std::string& line) { lines.push_back(line); });
    zq::midi::printLine(error.debugDescription());
    // The sink holds a reference to the local lines, so it must go before the test ends.
    zq::midi::setPrintSink(nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{error.debugDescription() + "\n"});
}

}  // namespace
