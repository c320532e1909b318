/*
 * Checks Base64 encoding and decoding against fixed vectors, wrapped or littered text and random
 * bytes of many lengths. The two helpers size the buffers that the codec writes into, and the
 * decoding helper cleans the text first, because the decoder is given only the cleaned length. The
 * random generators have fixed seeds, so a failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Base64.h"

namespace {

std::string encode(const std::string& bytes) {
    // The extra byte is for the terminator; the '?' fill shows whether the encoder really wrote
    // it.
    std::string out(base64EncodedSize(bytes.size()) + 1, '?');
    base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out.data(), true);
    EXPECT_EQ(out.back(), '\0');
    out.pop_back();
    return out;
}

// Cleans and decodes as the envelope reader does.
std::string decode(std::string text) {
    uint64_t cleaned = 0;
    base64Clean(text.data(), text.size(), cleaned);
    // Room for whole groups: "TQ==" cleans to 4 characters and gets 3 bytes, then the reported
    // length of 1 trims the result.
    std::string out(3 * (cleaned / 4), '?');
    uint64_t length = 0;
    base64Decode(text.data(), cleaned, reinterpret_cast<uint8_t*>(out.data()), &length);
    out.resize(length);
    return out;
}

}  // namespace

TEST(Base64, padsOneTwoAndThreeBytes) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"", ""},
        {"M", "TQ=="},
        {"Ma", "TWE="},
        {"Man", "TWFu"},
        {std::string("\xff\xfe\x00\x01", 4), "//4AAQ=="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.bytes), c.text);
        EXPECT_EQ(decode(c.text), c.bytes) << c.text;
    }
}

TEST(Base64, padOnlyZeroesTheBytesAfterTheData) {
    // Decoding writes whole groups; the padded tail must come out as zero bytes.
    uint8_t out[3] = {0xAA, 0xAA, 0xAA};
    uint64_t length = 0;
    base64Decode("TQ==", 4, out, &length);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(out[0], 'M');
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
}

TEST(Base64, lineBreaksSpacesAndStrayCharactersAreIgnored) {
    std::mt19937 random(7);
    std::string bytes(300, '\0');
    for (auto& b : bytes) {
        b = static_cast<char>(random());
    }
    const std::string text = encode(bytes);
    std::string wrapped;
    // The 300 bytes encode to 400 characters, which gives five lines of 76 and a last one of 20.
    for (size_t i = 0; i < text.size(); i += 76) {
        wrapped += text.substr(i, 76) + "\r\n";
    }
    EXPECT_EQ(decode(wrapped), bytes);
    std::string spaced;
    for (size_t i = 0; i < text.size(); ++i) {
        spaced += text[i];
        spaced += (i % 5 == 0) ? " \t" : (i % 7 == 0 ? "-_" : "");
    }
    EXPECT_EQ(decode(spaced), bytes);
}

TEST(Base64, roundTripsEveryLengthUpToAFewGroups) {
    std::mt19937 random(11);
    // Lengths 0 to 39 cover the empty input and all three remainders modulo 3, hence each form of
    // padding.
    for (size_t n = 0; n < 40; ++n) {
        std::string bytes(n, '\0');
        for (auto& b : bytes) {
            b = static_cast<char>(random());
        }
        EXPECT_EQ(decode(encode(bytes)), bytes) << n;
    }
}
