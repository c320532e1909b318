// The cloud service's answers (cloud/web/UxWeb.h): the JSON envelope of every API call and the
// payloads the web client's operations read out of it (tones, songs, release lists, update
// steps, the agreement text, the user, ratings, links), served over HTTP on loopback, whatever
// the body.
//
// Properties: every operation reaches the service and (but the agreement text's, which clears its
// error) ends in success with error code 0 and no error text, or in failure with a non-zero code;
// the envelope reader's result, code and text are those a model of the envelope gives (an empty
// or non-JSON body, JSON without a "result" object, "OK" with or without "data", a service code read from a number or the text's
// leading number and mapped as the service's table says, the "string" as the text); a success
// hands out exactly "data", a failure nothing; an operation whose envelope fails fails with the
// envelope's code and text (an empty body being a transfer without a byte, -2004); on success
// the song id is the data's "id" as an unsigned identity (integer, boolean or digits alone), a
// search that finds no tone keeps the data's "searched_song_id" so read (else the earlier one), the
// new rating its "rating" (integers within 32 bits), the share link its "url" text (else empty),
// the user record and upload answer the data itself, and a login stands exactly when the data
// carries a token, kept as the text it is (one that is no UTF-8 refused with -2006 "Unusable
// session token received.").

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "FuzzCloudPeer.h"
#include "FuzzSupport.h"
#include "UxWeb.h"
#include "ZqBuffer.h"
#include "ZqString.h"
#include "ZqVariant.h"

namespace {


// The service's codes as the client maps them.
int32_t mappedCode(int64_t code) {
    if (code >= 66 && code <= 72) {
        return static_cast<int32_t>(-2104 - (code - 66));
    }
    if (code >= 75 && code <= 78) {
        return static_cast<int32_t>(-2111 - (code - 75));
    }
    if (code >= 15876 && code <= 15879) {
        return static_cast<int32_t>(-2115 - (code - 15876));
    }
    switch (code) {
        case 73:
            return -2101;
        case 74:
            return -2102;
        case 330:
            return -2119;
        case 331:
            return -2120;
        case 7718:
            return -2122;
        case 9995:
            return -2121;
        case 9996:
            return -2103;
        default:
            return -2100;
    }
}

// A text's leading decimal number with its sign; 0 for none, or for one beyond 32 bits.
int64_t leadingNumberOf(const std::string& text) {
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        negative = text[at] == '-';
        ++at;
    }
    int64_t value = 0;
    bool any = false;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        any = true;
        value = value * 10 + (text[at] - '0');
        if (value > int64_t{1} << 32) {
            return 0;
        }
    }
    value = negative ? -value : value;
    return any && value >= INT32_MIN && value <= INT32_MAX ? value : 0;
}

// What the envelope says: 0 with its data, or the client's code and text.
struct Envelope {
    int32_t code = 0;
    std::string text;
};

std::string textOf(const ZqString& text);

Envelope envelopeOf(const ZqBuffer& body) {
    if (body.length() == 0) {
        return {-2006, "No data received."};
    }
    ZqVariant document;
    if (!ZqVariant::fromJSON(body, document)) {
        return {-2003, "Malformed JSON data."};
    }
    const ZqVariant& result = document.get("result");
    if (result.dictionary() == nullptr) {
        // A proxy's or gateway's own JSON says nothing of what the service did.
        return {-2010, "The answer holds no result."};
    }
    const ZqString* status = result.get("status").string();
    if (status != nullptr && *status == "OK") {
        if (result.get("data").isNull()) {
            return {-2006, "No data received."};
        }
        return {};
    }
    const ZqVariant& code = result.get("code");
    int64_t number = 0;
    switch (code.type()) {
        case kVarInt8:
        case kVarUInt8:
        case kVarInt32:
        case kVarUInt32:
        case kVarInt64:
        case kVarUInt64:
            number = code.toInt32();
            break;
        case kVarString:
            number = leadingNumberOf(textOf(*code.string()));
            break;
        default:
            break;
    }
    const ZqString* message = result.get("string").string();
    return {mappedCode(number), message != nullptr ? textOf(*message) : ""};
}

std::string textOf(const ZqString& text) {
    return text.text() != nullptr ? std::string(text.text(), text.length()) : std::string();
}

void checkOutcome(UxWeb& web, bool succeeded, const char* operation) {
    const int32_t code = web.lastErrorCode();
    const std::string text = textOf(web.lastErrorText());
    if (succeeded) {
        ZQ_FUZZ_CHECK(code == 0 && text.empty(), std::string(operation) +
                                                     " succeeded with error " +
                                                     std::to_string(code) + " \"" + text + "\"");
    } else {
        // The text may be empty: the service's own message, or the transport's, can be.
        ZQ_FUZZ_CHECK(code != 0, std::string(operation) + " failed without an error code");
    }
}

// The envelope's "data" of an answer the envelope model takes.
ZqVariant dataOf(const ZqBuffer& body) {
    ZqVariant document;
    if (!ZqVariant::fromJSON(body, document)) {
        return ZqVariant();
    }
    return document.get("result").get("data");
}

// An unsigned identity as the service's answers carry it: a non-negative integer, a boolean, or
// a text of decimal digits alone within 64 bits; 0 for anything else.
uint64_t modelUnsigned(const ZqVariant& value) {
    switch (value.type()) {
        case kVarInt8:
        case kVarInt32:
            return value.toInt32() < 0 ? 0 : static_cast<uint64_t>(value.toInt32());
        case kVarInt64:
            return value.int64Value() < 0 ? 0 : static_cast<uint64_t>(value.int64Value());
        case kVarUInt8:
        case kVarUInt32:
            return value.toUInt32();
        case kVarUInt64:
            return value.uint64Value();
        case kVarBool:
            return value.toBool() ? 1 : 0;
        case kVarString: {
            const std::string text = textOf(*value.string());
            uint64_t result = 0;
            for (const char c : text) {
                if (c < '0' || c > '9' || result > (UINT64_MAX - static_cast<uint64_t>(c - '0')) / 10) {
                    return 0;
                }
                result = result * 10 + static_cast<uint64_t>(c - '0');
            }
            return result;
        }
        default:
            return 0;
    }
}

// A rating given as an integer or a boolean: its value within 32 bits, else 0; -1 for a type
// this model leaves to the variant's conversion (texts and floats).
bool modelRating(const ZqVariant& value, int32_t& rating) {
    switch (value.type()) {
        case kVarInt8:
        case kVarInt32:
        case kVarUInt8:
            rating = value.toInt32();
            return true;
        case kVarBool:
            rating = value.toBool() ? 1 : 0;
            return true;
        case kVarUInt32:
            rating = value.toUInt32() <= INT32_MAX ? static_cast<int32_t>(value.toUInt32()) : 0;
            return true;
        case kVarInt64:
            rating = value.int64Value() >= INT32_MIN && value.int64Value() <= INT32_MAX
                         ? static_cast<int32_t>(value.int64Value())
                         : 0;
            return true;
        case kVarUInt64:
            rating = value.uint64Value() <= INT32_MAX ? static_cast<int32_t>(value.uint64Value())
                                                       : 0;
            return true;
        case kVarArray:
        case kVarDictionary:
        case kVarPointer:
            rating = 0;
            return true;
        default:
            return false;
    }
}

void runOperation(UxWeb& web, uint8_t choice, const ZqBuffer& body) {
    const Envelope envelope = envelopeOf(body);
    ZqVariant out;
    ZqString text;
    uint64_t id = 0;
    int32_t rating = 0;
    switch (choice % 16) {
        case 0: {
            // The envelope alone, as every API call reads it.
            const bool read = web.parseAnswer("fuzz", body, out);
            checkOutcome(web, read, "parseAnswer");
            ZQ_FUZZ_CHECK(read == (envelope.code == 0) && web.lastErrorCode() == envelope.code &&
                              textOf(web.lastErrorText()) == envelope.text,
                          "the envelope reader gave " + std::to_string(web.lastErrorCode()) +
                              " \"" + textOf(web.lastErrorText()) + "\", the model " +
                              std::to_string(envelope.code) + " \"" + envelope.text + "\"");
            if (read) {
                ZqVariant document;
                ZQ_FUZZ_CHECK(ZqVariant::fromJSON(body, document) &&
                                  zqfuzz::sameVariant(out, document.get("result").get("data"),
                                                      zqfuzz::Compare::kExact, nullptr),
                              "parseAnswer handed out something other than the envelope's data");
            } else {
                ZQ_FUZZ_CHECK(out.isNull(), "a refused answer handed out data");
            }
            break;
        }
        case 1: {
            bool listed = false;
            checkOutcome(web, web.getMyTones(ZqVariant(kVarDictionary), out, listed), "getMyTones");
            break;
        }
        case 2: {
            ZqVariant parameters(kVarDictionary);
            parameters["search"] = ZqVariant("clean");
            const uint64_t before = web.lastSearchedSongId();
            const bool found = web.searchTones(parameters, out);
            checkOutcome(web, found, "searchTones");
            // A search that finds no tone keeps the song it searched, as an unsigned identity.
            const ZqVariant answered = dataOf(body);
            const ZqVariant& tones = answered.get("tones");
            const uint64_t expected = found && tones.array() != nullptr && tones.count() == 0
                                          ? modelUnsigned(answered.get("searched_song_id"))
                                          : before;
            ZQ_FUZZ_CHECK(web.lastSearchedSongId() == expected,
                          "the searched song is " + std::to_string(web.lastSearchedSongId()) +
                              " instead of " + std::to_string(expected));
            break;
        }
        case 3:
            checkOutcome(web, web.getSong(42, out), "getSong");
            break;
        case 4: {
            id = 7;
            const bool found = web.getSongID("Artist", "Title", id);
            checkOutcome(web, found, "getSongID");
            const uint64_t expected = found ? modelUnsigned(dataOf(body).get("id")) : 0;
            ZQ_FUZZ_CHECK(id == expected, "getSongID handed out " + std::to_string(id) +
                                              " instead of " + std::to_string(expected));
            break;
        }
        case 5:
            checkOutcome(web, web.getReleaseList(0x240002, "en", out), "getReleaseList");
            break;
        case 6:
            checkOutcome(web, web.getReleaseListForProducts(7, 0x240002, "en", out, 3),
                         "getReleaseListForProducts");
            break;
        case 7:
            checkOutcome(web, web.getFWUpdateStepsDataForRelease(9, 0x240002, "en", out),
                         "getFWUpdateStepsDataForRelease");
            break;
        case 8:
            // Its failures are recorded, then cleared: its callers read the result alone.
            web.getStandardEula(text);
            break;
        case 9:
            checkOutcome(web, web.getAssetData("cabinets", out), "getAssetData");
            break;
        case 10: {
            const bool read = web.getUser(out);
            checkOutcome(web, read, "getUser");
            ZQ_FUZZ_CHECK(!read || zqfuzz::sameVariant(out, dataOf(body), zqfuzz::Compare::kExact,
                                                       nullptr),
                          "getUser handed out another record than the answer's data");
            break;
        }
        case 11: {
            // A login stands exactly when the answer's data carries a token, which the client
            // keeps; a text token is kept as it stands, and one that is no UTF-8 (a lone
            // surrogate escape) is refused, as it could not be kept as it came.
            const bool in = web.login("ann", "secret", out);
            checkOutcome(web, in, "login");
            const std::string token = textOf(web.token());
            ZQ_FUZZ_CHECK(in == !token.empty(), "login gave " + std::to_string(in) +
                                                    " with the token \"" + token + "\"");
            const ZqVariant given = dataOf(body).get("token");
            if (envelope.code == 0 && given.string() != nullptr) {
                const std::string answered = textOf(*given.string());
                const bool usable = zqfuzz::isValidUTF8(answered.data(), answered.size());
                ZQ_FUZZ_CHECK(token == (usable ? answered : std::string()),
                              "login kept another token than the answer's text");
                ZQ_FUZZ_CHECK(usable || (web.lastErrorCode() == -2006 &&
                                         textOf(web.lastErrorText()) ==
                                             "Unusable session token received."),
                              "a token that is no UTF-8 was refused with " +
                                  std::to_string(web.lastErrorCode()) + " \"" +
                                  textOf(web.lastErrorText()) + "\"");
            }
            if (envelope.code != 0) {
                ZQ_FUZZ_CHECK(!in && token.empty(), "a refused login kept a token");
            }
            break;
        }
        case 12: {
            const bool rated = web.rateTone(5, 4, rating);
            checkOutcome(web, rated, "rateTone");
            int32_t expected = -1;
            if (!rated || modelRating(dataOf(body).get("rating"), expected)) {
                ZQ_FUZZ_CHECK(rating == (rated ? expected : -1),
                              "rateTone handed out " + std::to_string(rating) + " instead of " +
                                  std::to_string(rated ? expected : -1));
            }
            break;
        }
        case 13: {
            text = "old link";
            const bool shared = web.shareTone(5, text);
            checkOutcome(web, shared, "shareTone");
            const ZqVariant url = dataOf(body).get("url");
            const std::string expected =
                shared && url.string() != nullptr ? textOf(*url.string()) : std::string();
            ZQ_FUZZ_CHECK(textOf(text) == expected,
                          "shareTone handed out \"" + textOf(text) + "\" instead of \"" + expected +
                              "\"");
            break;
        }
        case 14: {
            ZqBuffer tone;
            tone.append("{}", 2);
            const bool sent = web.uploadTone(tone, out);
            checkOutcome(web, sent, "uploadTone");
            ZQ_FUZZ_CHECK(!sent || zqfuzz::sameVariant(out, dataOf(body), zqfuzz::Compare::kExact,
                                                       nullptr),
                          "uploadTone handed out another answer than the data");
            break;
        }
        default:
            checkOutcome(web, web.ping(text), "ping");
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    if (size == 0) {
        return 0;
    }
    zqfuzz::cloudPeer().setBody(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    ZqBuffer body;
    if (size > 1) {
        body.append(data + 1, size - 1);
    }
    UxWeb::Ref web = UxWeb::getInstance();
    // Every input starts logged in, whatever an earlier login answer left.
    web->setToken("f00dfeed");
    const uint64_t before = zqfuzz::cloudPeer().answered();
    runOperation(*web, data[0], body);
    const uint8_t operation = data[0] % 16;
    // Every operation but the envelope alone, the agreement text and the asset (which take the
    // raw body) reads the envelope first.
    if (operation != 0 && operation != 8 && operation != 9) {
        const Envelope envelope = size > 1 ? envelopeOf(body) : Envelope{-2004, ""};
        if (envelope.code != 0) {
            ZQ_FUZZ_CHECK(web->lastErrorCode() == envelope.code &&
                              textOf(web->lastErrorText()) == envelope.text,
                          "operation " + std::to_string(operation) + " failed with " +
                              std::to_string(web->lastErrorCode()) + " \"" +
                              textOf(web->lastErrorText()) + "\", its envelope with " +
                              std::to_string(envelope.code) + " \"" + envelope.text + "\"");
        }
    }
    if (data[0] % 16 != 0) {
        // The transport has read the whole answer, so the server is done with the connection
        // or about to count it.
        ZQ_FUZZ_CHECK(zqfuzz::cloudPeer().waitForAnswer(before, std::chrono::seconds(10)),
                      "the operation did not reach the service");
    }
    return 0;
}
