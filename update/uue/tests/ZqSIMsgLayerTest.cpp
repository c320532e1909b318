/*
 * Exercises the message layer over a loopback transport and compares exact bytes, handles, result
 * codes and exception texts. A Fixture opens a session; frames the layer sends are read back with
 * Sent, while frames built by Reply enter through Inject, pass the layer's reply filter and are
 * fetched with ReceiveReply. WaitIdle stands between Inject and the checks, so that these see the
 * finished delivery. The last test takes the same path through MsgTransaction, in the order Begin,
 * Write, Transact, Read.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "LoopbackSIService.h"
#include "ScopedTimeScale.h"
#include "ZqSIMsgLayer.h"

using namespace ZqUUE;
using zqtest::LoopbackSIService;
using zqtest::SIFrame;

namespace {

constexpr uint8_t kHost = 0x10, kDevice = 0x20, kChannel = 3;

struct Fixture {
    // Declared before the layer because members are built in declaration order and destroyed in
    // reverse: the layer is given a reference to the transport, which therefore exists before it
    // and outlives it.
    LoopbackSIService transport;
    ZqSIMsgLayer layer{transport};
    SIHandle session = kNoHandle;
    Fixture() { layer.CreateSession(session, kHost, kDevice, kChannel); }
};

// Copies the message, so the result stays usable after DestroyMessage. Pointers do not convert to
// uint8_t, so the braces pick the vector's iterator-range constructor and not its element list.
std::vector<uint8_t> Bytes(const ZqSIObjs::Message& m) { return {m.data(), m.data() + m.length()}; }

// A reply frame of the device: first byte a, channel c, payload b, sequence, two free bytes, data.
SIFrame Reply(uint8_t sequence, std::vector<uint8_t> data) {
    SIFrame f;
    // The last two bytes are deliberately not zero: the filter test still expects this reply to be
    // claimed, which shows that they take no part in the match.
    f.payload = {kDevice, sequence, 0xEE, 0xEE};
    f.payload.insert(f.payload.end(), data.begin(), data.end());
    while (f.payload.size() % 4) f.payload.push_back(0);
    // The length is counted in 4-byte words and stored low byte first, which is why the payload is
    // zero-filled to a multiple of four before. Four data bytes plus the four leading ones give 8
    // bytes, so the header ends in 2, 0.
    const auto words = f.payload.size() / 4;
    f.header = {kHost, kChannel, uint8_t(words), uint8_t(words >> 8)};
    return f;
}

}  // namespace

TEST(ZqSIMsgLayerTest, framesPaddedMessagesWithAlignedElements) {
    Fixture fx;
    SIHandle m = kNoHandle;
    fx.layer.CreateMessage(m);
    const uint8_t five[] = {1, 2, 3, 4, 5};
    fx.layer.WriteMessage(m, five, 1, 5);
    ASSERT_EQ(fx.layer.SendMessage(fx.session, m), kUUEOk);
    const auto sent = fx.transport.Sent();
    ASSERT_EQ(sent.size(), 1u);
    // Five bytes are padded to eight, hence a count of 2 words. No transaction was begun on this
    // message, so its data starts at payload byte 0 without the four transaction bytes.
    EXPECT_EQ(sent[0].header, (std::array<uint8_t, 4>{kDevice, kChannel, 2, 0}));
    EXPECT_EQ(sent[0].payload, (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 0}));

    // A u8 then a u32: the u32 lands at offset 4, three zeros between; reading skips them too.
    SIHandle aligned = kNoHandle;
    fx.layer.CreateMessage(aligned);
    const uint8_t small = 0x7F;
    const uint32_t word = 0x04030201;
    fx.layer.WriteMessage(aligned, &small, 1, 1);
    fx.layer.WriteMessage(aligned, &word, 4, 1);
    // The expected 1, 2, 3, 4 is 0x04030201 in little-endian memory order, so this comparison
    // presumes a little-endian host.
    EXPECT_EQ(Bytes(fx.layer.MessageAt(aligned)), (std::vector<uint8_t>{0x7F, 0, 0, 0, 1, 2, 3, 4}));
    uint8_t readSmall = 0;
    uint32_t readWord = 0, got = 0;
    fx.layer.ReadMessage(aligned, &readSmall, 1, 1, &got);
    fx.layer.ReadMessage(aligned, &readWord, 4, 1, &got);
    EXPECT_EQ(readWord, word);
    // Reading stops at the length: no partial element comes back.
    fx.layer.ReadMessage(aligned, &readWord, 4, 1, &got);
    EXPECT_EQ(got, 0u);
}

TEST(ZqSIMsgLayerTest, transactionsOfOneSessionCountTheirSequenceByte) {
    Fixture fx;
    std::vector<uint8_t> sequences;
    // The 257 rounds are one more than a byte can count, so the last round shows the wrap from 255
    // to 0. Each transaction is destroyed before the next is created and the numbers still rise,
    // so the count has to outlive the single transaction.
    for (int i = 0; i < 257; ++i) {
        SIHandle t = kNoHandle, m = kNoHandle;
        fx.layer.CreateTransaction(fx.session, t);
        fx.layer.CreateMessage(m);
        fx.layer.BeginTransaction(m, t);
        const auto bytes = Bytes(fx.layer.MessageAt(m));
        // Nothing has been written to the message yet, so these four bytes are what
        // BeginTransaction itself puts in front of the data: host, sequence number and two zeros.
        ASSERT_EQ(bytes.size(), 4u);
        EXPECT_EQ(bytes[0], kHost);
        EXPECT_EQ(bytes[2], 0);
        EXPECT_EQ(bytes[3], 0);
        sequences.push_back(bytes[1]);
        fx.layer.DestroyMessage(m);
        fx.layer.DestroyTransaction(t);
    }
    EXPECT_EQ(sequences[0], 0);
    EXPECT_EQ(sequences[1], 1);
    EXPECT_EQ(sequences[255], 255);
    EXPECT_EQ(sequences[256], 0);
}

TEST(ZqSIMsgLayerTest, replyFilterClaimsOnlyItsOwnCompleteReply) {
    zqtest::ScopedTimeScale fast(0.001);
    // Starts from a valid reply and applies one change, so each failing case differs from the
    // accepted one in a single byte.
    auto edit = [](std::function<void(SIFrame&)> change) {
        SIFrame f = Reply(0, {0xAA, 0xBB, 0xCC, 0xDD});
        change(f);
        return f;
    };
    struct Case {
        const char* name;
        SIFrame frame;
        int32_t answer;
    };
    // Expected answers are 1 for a claimed frame, -1 when an address, channel or sequence byte
    // differs, and 0 when the word count does not fit. The unchanged frame carries 8 payload
    // bytes, or 2 words; a count of 3 would need 12 bytes, and a count of 0 leaves no room for the
    // four leading bytes.
    const Case cases[] = {
        {"own reply", edit([](SIFrame&) {}), 1},
        {"wrong a", edit([](SIFrame& f) { f.header[0] = kHost + 1; }), -1},
        {"wrong c", edit([](SIFrame& f) { f.header[1] = kChannel + 1; }), -1},
        {"wrong b", edit([](SIFrame& f) { f.payload[0] = kDevice + 1; }), -1},
        {"another sequence number", edit([](SIFrame& f) { f.payload[1] = 1; }), -1},
        {"0-word frame", edit([](SIFrame& f) { f.header[2] = 0; }), 0},
        {"more words than arrived", edit([](SIFrame& f) { f.header[2] = 3; }), 0},
    };
    for (const Case& c : cases) {
        // A new session for each case restarts the sequence at 0, the number that Reply was given.
        // With a shared session, the second case would already expect 1.
        Fixture fx;
        SIHandle t = kNoHandle, m = kNoHandle, reply = kNoHandle;
        fx.layer.CreateTransaction(fx.session, t);
        fx.layer.CreateMessage(m);
        fx.layer.BeginTransaction(m, t);
        fx.transport.Inject(c.frame);
        fx.transport.WaitIdle();
        const auto answers = fx.transport.FilterAnswers();
        ASSERT_EQ(answers.size(), 1u) << c.name;
        // The one-element vector also checks that the frame was judged exactly once.
        EXPECT_EQ(answers[0], std::vector<int32_t>{c.answer}) << c.name;
        const UUEResult received = fx.layer.ReceiveReply(t, reply, 50);
        if (c.answer == 1) {
            ASSERT_EQ(received, kUUEOk) << c.name;
            // Only the data comes back: the four leading bytes of the payload are removed from the
            // reply message.
            EXPECT_EQ(Bytes(fx.layer.MessageAt(reply)), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0xDD}));
        } else {
            EXPECT_EQ(received, LoopbackSIService::kTimeout) << c.name << ": nothing stored";
        }
    }
}

TEST(ZqSIMsgLayerTest, laterReplyOverwritesAndATakenReplyLeavesNoReply) {
    Fixture fx;
    SIHandle t = kNoHandle, m = kNoHandle, reply = kNoHandle;
    fx.layer.CreateTransaction(fx.session, t);
    fx.layer.CreateMessage(m);
    fx.layer.BeginTransaction(m, t);
    fx.transport.Inject(Reply(0, {1, 1, 1, 1}));
    fx.transport.Inject(Reply(0, {2, 2, 2, 2}));
    // Both frames must have been filed before the receive; otherwise it could return the first
    // reply, and the overwrite would go untested.
    fx.transport.WaitIdle();
    ASSERT_EQ(fx.layer.ReceiveReply(t, reply, 5000), kUUEOk);
    EXPECT_EQ(Bytes(fx.layer.MessageAt(reply)), (std::vector<uint8_t>{2, 2, 2, 2}));
    // The wait succeeds again, but the reply was handed out already.
    SIHandle again = kNoHandle;
    EXPECT_EQ(fx.layer.ReceiveReply(t, again, 5000), kUUENoReply);
    EXPECT_EQ(again, kNoHandle);
}

TEST(ZqSIMsgLayerTest, missingHandlesThrowTheirMessages) {
    Fixture fx;
    SIHandle t = kNoHandle, m = kNoHandle, gone = kNoHandle, out = kNoHandle;
    fx.layer.CreateTransaction(fx.session, t);
    fx.layer.CreateMessage(m);
    fx.layer.CreateMessage(gone);
    // DestroyMessage resets the handle it is given, so a copy taken beforehand keeps the old
    // value. That stale value, not kNoHandle, is what the cases below pass in.
    SIHandle destroyed = gone;
    fx.layer.DestroyMessage(gone);
    EXPECT_EQ(gone, kNoHandle);
    uint8_t byte = 0;
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    // The cases mix stale handles with live handles of the wrong kind, so a lookup has to check
    // the kind as well as the existence. The destroy cases pass a local copy h, which leaves m and
    // t unchanged for the other cases.
    const Case cases[] = {
        {"transaction on a message handle", [&] { fx.layer.CreateTransaction(m, out); }, "invalid Session handle"},
        {"begin on a destroyed message", [&] { fx.layer.BeginTransaction(destroyed, t); }, "invalid Message handle"},
        {"begin with a session as transaction", [&] { fx.layer.BeginTransaction(m, fx.session); },
         "invalid Transaction handle"},
        {"write", [&] { fx.layer.WriteMessage(destroyed, &byte, 1, 1); }, "invalid Message handle"},
        {"read", [&] { fx.layer.ReadMessage(t, &byte, 1, 1, nullptr); }, "invalid Message handle"},
        {"send without session", [&] { fx.layer.SendMessage(t, m); }, "invalid Session handle"},
        {"send without message", [&] { fx.layer.SendMessage(fx.session, destroyed); }, "invalid Message handle"},
        {"receive", [&] { fx.layer.ReceiveReply(m, out, 0); }, "invalid Transaction handle"},
        {"destroy message twice", [&] { SIHandle h = destroyed; fx.layer.DestroyMessage(h); }, "invalid Message handle"},
        {"destroy transaction", [&] { SIHandle h = m; fx.layer.DestroyTransaction(h); }, "invalid Transaction handle"},
        {"destroy session", [&] { SIHandle h = t; fx.layer.DestroySession(h); }, "invalid Session handle"},
    };
    for (const Case& c : cases) {
        // ADD_FAILURE and EXPECT_STREQ do not end the test, so one wrong case does not hide the
        // results of the later ones.
        try {
            c.call();
            ADD_FAILURE() << c.name << ": nothing thrown";
        } catch (const MsgLayerException& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
}

TEST(ZqSIMsgLayerTest, msgTransactionExchangesAndThrowsTheTransportCode) {
    Fixture fx;
    // The device echoes the request's data after the header.
    fx.transport.SetResponder([](const SIFrame& sent) {
        // Returning the request's own sequence byte is what makes the filter accept the answer.
        // Skipping four bytes drops the request's transaction header, since Reply puts a new one
        // in front.
        return std::vector<SIFrame>{Reply(sent.payload[1], {sent.payload.begin() + 4, sent.payload.end()})};
    });
    {
        MsgTransaction exchange;
        ASSERT_EQ(exchange.Begin(fx.layer, fx.session), kUUEOk);
        const uint32_t word = 0xCAFEF00D;
        exchange.Write(&word, 4, 1);
        exchange.Transact(5000);
        uint32_t echoed = 0;
        EXPECT_EQ(exchange.Read(&echoed, 4, 1), 1u);
        EXPECT_EQ(echoed, word);
        // The timeout given to Transact has to reach the transport unchanged, and only one wait
        // may take place.
        EXPECT_EQ(fx.transport.WaitTimeouts(), std::vector<uint32_t>{5000});
    }

    // With sends failing, Transact has to throw the transport's own code and not a general one.
    fx.transport.FailSends(0x8000000A);
    MsgTransaction failing;
    failing.Begin(fx.layer, fx.session);
    try {
        failing.Transact(5000);
        ADD_FAILURE() << "nothing thrown";
    } catch (const UpdateException& e) {
        EXPECT_EQ(e.code(), 0x8000000Au);
    }

    // Sends work again but nobody answers, so the exception now has to come from the wait and
    // carry the timeout code.
    fx.transport.FailSends(0);
    fx.transport.SetResponder(nullptr);
    zqtest::ScopedTimeScale fast(0.001);
    MsgTransaction unanswered;
    unanswered.Begin(fx.layer, fx.session);
    try {
        unanswered.Transact(100);
        ADD_FAILURE() << "nothing thrown";
    } catch (const UpdateException& e) {
        EXPECT_EQ(e.code(), LoopbackSIService::kTimeout);
    }
}
