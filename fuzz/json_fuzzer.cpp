// JSON text into variants (ZqVariant::fromJSON), the reader of every preset, setlist, bundle,
// preference file and cloud answer.
//
// Properties: the reader allocates at most a fixed multiple of the text's size; a refused text
// leaves an empty dictionary and a reason; a text that is not well-formed UTF-8 is refused;
// nothing nested deeper than 512 containers is read; a
// text holding an escaped NUL is refused; a well-formed text (by the JSON library's own
// document) of at most 4 KiB, an object or array nested at most 512 deep without an escaped
// NUL, is read, as no such text can pass the reader's memory budget; every key of
// a dictionary that was read can be found again; every integer read is, against the JSON
// library's own document of the text, the narrowest of int32, int64 and uint64 that holds the
// text's number, with its value (a round trip cannot see an integer read too narrow and written
// back so); whatever was read can be written, and the written text reads back as the same tree
// and writes as the same text.
//
// An input that begins with the byte FD describes a text instead, which the target writes itself
// (it calls no writer of the program): integers of any 64-bit value, signed or not, reals (as the
// text of a 32-bit float, 9 significant digits), strings (quote, backslash, slash, new line, tab,
// a control character, two- and three-byte characters, raw or escaped as \uXXXX), true, false,
// null, arrays and objects (unique names) nested up to 8 deep, with or without white space
// between the tokens. Property: the text is read as exactly the tree described: an integer as the
// narrowest of int32, int64 and uint64 that holds it, a real as that float, each text its bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <rapidjson/document.h>

#include "FuzzSupport.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"

namespace {

// The reader's limit of nested containers.
constexpr int kMaxDepth = 512;

int depthOf(const ZqVariant& value) {
    int deepest = 0;
    if (const ZqVariant::Array* array = value.array()) {
        for (uint32_t i = 0; i < array->count(); ++i) {
            deepest = std::max(deepest, depthOf((*array)[i]));
        }
        return deepest + 1;
    }
    if (const ZqVariant::Dictionary* dictionary = value.dictionary()) {
        for (auto it = dictionary->begin(); !it.atEnd(); ++it) {
            deepest = std::max(deepest, depthOf(it.value()));
        }
        return deepest + 1;
    }
    return 0;
}

// Variant storage per byte of text, and a floor for the smallest texts: the reader allows itself
// 256 KiB besides 64 bytes per byte (a text of 512 nested arrays needs about 150 KiB), and its
// parser's own stack comes on top.
constexpr uint64_t kAllocationPerByte = 64;
constexpr uint64_t kAllocationFloor = 320 * 1024;

// True when a string of the (well-formed) JSON text holds the escape \u0000. The reader takes a
// NUL byte for the end of the text, and so does this scan.
bool hasEscapedNul(const uint8_t* data, size_t size) {
    bool inString = false;
    for (size_t i = 0; i < size && data[i] != 0; ++i) {
        if (!inString) {
            inString = data[i] == '"';
            continue;
        }
        if (data[i] == '"') {
            inString = false;
        } else if (data[i] == '\\' && i + 1 < size) {
            if (data[i + 1] == 'u' && i + 5 < size && std::memcmp(data + i + 2, "0000", 4) == 0) {
                return true;
            }
            ++i;
        }
    }
    return false;
}

// How deep the library's document nests.
int depthOf(const rapidjson::Value& value) {
    int deepest = 0;
    if (value.IsArray()) {
        for (const auto& element : value.GetArray()) {
            deepest = std::max(deepest, depthOf(element));
        }
        return deepest + 1;
    }
    if (value.IsObject()) {
        for (const auto& member : value.GetObject()) {
            deepest = std::max(deepest, depthOf(member.value));
        }
        return deepest + 1;
    }
    return 0;
}

// The longest text whose every tree the reader's budget holds: it allows 64 bytes per byte and
// 256 KiB besides, and the densest tree a text can describe ("[[],[],...]", a container every
// three bytes) asks far less than that of any text up to this length.
constexpr size_t kLongestWithinBudget = 4096;

// A text the reader must take: up to its first NUL byte, well-formed UTF-8 JSON by the library's
// own document, an object or an array at the top, nested at most 512 deep, without an escaped
// NUL, and short enough that its tree is within the reader's budget.
bool wellFormedWithinBudget(const uint8_t* data, size_t size) {
    const size_t length = std::find(data, data + size, uint8_t{0}) - data;
    if (length > kLongestWithinBudget || hasEscapedNul(data, length)) {
        return false;
    }
    rapidjson::Document model;
    model.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(
        reinterpret_cast<const char*>(data), length);
    return !model.HasParseError() && (model.IsObject() || model.IsArray()) &&
           depthOf(model) <= kMaxDepth;
}

// Every key met walking the dictionary finds its own entry.
void checkKeysFindable(const ZqVariant& value) {
    if (const ZqVariant::Array* elements = value.array()) {
        for (uint32_t i = 0; i < elements->count(); ++i) {
            checkKeysFindable((*elements)[i]);
        }
    }
    if (const ZqVariant::Dictionary* members = value.dictionary()) {
        for (auto it = members->begin(); !it.atEnd(); ++it) {
            const auto* found = members->findNode(it.key());
            ZQ_FUZZ_CHECK(found != nullptr && &found->value == &it.value(),
                          "a dictionary key that was read cannot be found again");
            checkKeysFindable(it.value());
        }
    }
}


// ---- a text described by the input, written by the target ----

struct JsonForm {
    bool spaced = false;    // white space between the tokens
    bool escapeAll = false;  // every character beyond ASCII, and "/", escaped
};

void jsonSpace(const JsonForm& form, std::string& text) {
    if (form.spaced) {
        text += " \n\t ";
    }
}

void jsonHex(std::string& text, unsigned unit) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", unit);
    text += escape;
}

// The string's characters: the input picks each from a small set of awkward ones.
std::string jsonString(zqfuzz::ByteReader& input, const JsonForm& form, std::string& text) {
    static const char* const kPieces[] = {"a", "Z", "0", " ", "\"", "\\", "/", "\n", "\t",
                                          "\x01", "\xc3\xa9", "\xe2\x82\xac"};
    std::string value;
    text += '"';
    for (uint8_t b : input.bytes(input.byte() % 16)) {
        const std::string piece = kPieces[b % (sizeof kPieces / sizeof kPieces[0])];
        value += piece;
        if (piece == "\"" || piece == "\\") {
            text += "\\" + piece;
        } else if (piece == "/") {
            text += form.escapeAll ? "\\/" : "/";
        } else if (piece == "\n") {
            text += "\\n";
        } else if (piece == "\t") {
            text += (b & 0x80) != 0 ? "\\u0009" : "\\t";
        } else if (piece == "\x01") {
            jsonHex(text, 1);
        } else if (piece == "\xc3\xa9" && form.escapeAll) {
            jsonHex(text, 0xE9);
        } else if (piece == "\xe2\x82\xac" && form.escapeAll) {
            jsonHex(text, 0x20AC);
        } else {
            text += piece;
        }
    }
    text += '"';
    return value;
}

ZqVariant jsonDescribe(zqfuzz::ByteReader& input, const JsonForm& form, int depth, int& budget,
                       std::string& text, int kind) {
    --budget;
    switch (kind) {
        case 0:
        case 1: {
            const uint64_t bits = static_cast<uint64_t>(input.u32()) << 32 | input.u32();
            if (kind == 1 && bits > static_cast<uint64_t>(INT64_MAX)) {
                text += std::to_string(bits);
                return ZqVariant(static_cast<unsigned long long>(bits));
            }
            const auto value = static_cast<int64_t>(bits);
            text += std::to_string(value);
            if (value >= INT32_MIN && value <= INT32_MAX) {
                return ZqVariant(static_cast<int32_t>(value));
            }
            return ZqVariant(static_cast<long long>(value));
        }
        case 2: {
            const uint32_t bits = input.u32();
            float value = 0;
            std::memcpy(&value, &bits, sizeof value);
            if (!std::isfinite(value)) {
                value = 0.25f;
            }
            char number[32];
            std::snprintf(number, sizeof number, "%.9g", static_cast<double>(value));
            std::string written = number;
            if (written.find_first_of(".e") == std::string::npos) {
                written += ".0";  // a real, not an integer
            }
            text += written;
            return ZqVariant(value);
        }
        case 3:
            text += "true";
            return ZqVariant(true);
        case 4:
            text += "false";
            return ZqVariant(false);
        case 5:
            text += "null";
            return ZqVariant();
        case 6: {
            const std::string value = jsonString(input, form, text);
            return ZqVariant(value.c_str());
        }
        default: {
            const bool isArray = kind == 7;
            const size_t count = depth < 8 && budget > 0 ? input.byte() % 6 : 0;
            ZqVariant out(isArray ? kVarArray : kVarDictionary);
            text += isArray ? "[" : "{";
            for (size_t i = 0; i < count; ++i) {
                if (i != 0) {
                    text += ",";
                }
                jsonSpace(form, text);
                std::string key;
                if (!isArray) {
                    std::string name;
                    key = jsonString(input, form, name);
                    // Unique names: the member's place goes first, outside the quotes.
                    key = std::to_string(i) + key;
                    text += "\"" + std::to_string(i) + name.substr(1);
                    jsonSpace(form, text);
                    text += ":";
                    jsonSpace(form, text);
                }
                ZqVariant child = jsonDescribe(input, form, depth + 1, budget, text, input.byte() % 9);
                if (isArray) {
                    out.array()->append(child);
                } else {
                    out[key.c_str()] = child;
                }
                jsonSpace(form, text);
            }
            text += isArray ? "]" : "}";
            return out;
        }
    }
}

void checkDescribed(const uint8_t* data, size_t size) {
    zqfuzz::ByteReader input(data, size);
    const uint8_t flags = input.byte();
    JsonForm form;
    form.spaced = (flags & 1) != 0;
    form.escapeAll = (flags & 2) != 0;
    std::string text;
    int budget = 64;
    // The top level is an array or an object.
    const ZqVariant described = jsonDescribe(input, form, 1, budget, text, 7 + ((flags >> 2) & 1));
    ZqBuffer buffer;
    if (!buffer.append(reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
        return;
    }
    ZqVariant read;
    ZqString error;
    const bool ok = ZqVariant::fromJSON(buffer, read, &error);
    ZQ_FUZZ_CHECK(ok, "a described text is refused (" + std::string(error.text() != nullptr ? error.text() : "") +
                          "): " + text);
    std::string where;
    ZQ_FUZZ_CHECK(!ok || zqfuzz::sameVariant(read, described, zqfuzz::Compare::kExact, &where),
                  "a described text reads as another tree at " + where + ": " + text);
}

// The integers of the library's document against the variant read, where both hold the same
// place (a member whose name appears once in its object; arrays item by item).
void checkIntegers(const rapidjson::Value& model, const ZqVariant& value, const std::string& where) {
    if (model.IsArray()) {
        const ZqVariant::Array* items = value.array();
        if (items == nullptr || items->count() != model.Size()) {
            return;
        }
        for (rapidjson::SizeType i = 0; i < model.Size(); ++i) {
            checkIntegers(model[i], (*items)[i], where + "[" + std::to_string(i) + "]");
        }
        return;
    }
    if (model.IsObject()) {
        if (value.dictionary() == nullptr) {
            return;
        }
        for (auto member = model.MemberBegin(); member != model.MemberEnd(); ++member) {
            const std::string name(member->name.GetString(), member->name.GetStringLength());
            if (name.find('\0') != std::string::npos) {
                continue;
            }
            size_t times = 0;
            for (auto other = model.MemberBegin(); other != model.MemberEnd() && times < 2; ++other) {
                times += other->name == member->name ? 1 : 0;
            }
            if (times == 1) {
                checkIntegers(member->value, value.get(name.c_str()), where + "." + name);
            }
        }
        return;
    }
    if (!model.IsNumber() || model.IsDouble()) {
        return;
    }
    bool same = false;
    if (model.IsInt()) {
        same = value.type() == kVarInt32 && value.toInt32() == model.GetInt();
    } else if (model.IsInt64()) {
        same = value.type() == kVarInt64 && value.int64Value() == model.GetInt64();
    } else {
        same = value.type() == kVarUInt64 && value.uint64Value() == model.GetUint64();
    }
    ZQ_FUZZ_CHECK(same, "the integer at " + where + " is read as type " + std::to_string(value.type()) +
                            " where the text has " +
                            (model.IsInt() ? std::to_string(model.GetInt())
                             : model.IsInt64() ? std::to_string(model.GetInt64())
                                               : std::to_string(model.GetUint64())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    if (size > 0 && data[0] == 0xFD) {
        checkDescribed(data + 1, size - 1);
        return 0;
    }
    ZqBuffer input;
    if (size > 0 && !input.append(data, size)) {
        return 0;
    }

    ZqVariant parsed(kVarArray);
    parsed.array()->append(ZqVariant("left over"));
    ZqString error;
    bool read = false;
    {
        zqfuzz::AllocationMeter meter;
        read = ZqVariant::fromJSON(input, parsed, &error);
        ZQ_FUZZ_CHECK(meter.bytes() <= kAllocationPerByte * size + kAllocationFloor,
                      "reading " + std::to_string(size) + " bytes allocated " +
                          std::to_string(meter.bytes()));
    }
    if (!read) {
        ZQ_FUZZ_CHECK(parsed.type() == kVarDictionary && parsed.count() == 0,
                      "a refused text left something in the target");
        ZQ_FUZZ_CHECK(error.length() > 0, "a refused text gave no reason");
        // Well-formed JSON within the reader's budget is read: a refusal needs a reason the
        // library's own document does not see (nesting, an escaped NUL, a scalar at the top).
        ZQ_FUZZ_CHECK(!wellFormedWithinBudget(data, size),
                      "a well-formed text of " + std::to_string(size) + " bytes was refused: " +
                          std::string(error.text() != nullptr ? error.text() : ""));
        return 0;
    }
    ZQ_FUZZ_CHECK(error.length() == 0, "a text that was read gave a reason");
    ZQ_FUZZ_CHECK(parsed.type() == kVarArray || parsed.type() == kVarDictionary,
                  "the top level is neither an object nor an array");
    ZQ_FUZZ_CHECK(!hasEscapedNul(data, size), "a text holding an escaped NUL was read");
    // JSON text is UTF-8: raw bytes outside it (escapes aside, which are ASCII) are refused.
    ZQ_FUZZ_CHECK(zqfuzz::isValidUTF8(reinterpret_cast<const char*>(data),
                                      std::find(data, data + size, uint8_t{0}) - data),
                  "a text that is not well-formed UTF-8 was read");
    checkKeysFindable(parsed);
    {
        // The reader stops at a NUL byte, as the library's document is told to.
        const size_t length = std::find(data, data + size, uint8_t{0}) - data;
        rapidjson::Document model;
        model.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(
            reinterpret_cast<const char*>(data), length);
        if (!model.HasParseError()) {
            checkIntegers(model, parsed, "top");
        }
    }
    ZQ_FUZZ_CHECK(depthOf(parsed) <= kMaxDepth,
                  "a text nested " + std::to_string(depthOf(parsed)) + " deep was read");

    ZqBuffer written;
    const bool wrote = parsed.toJSON(written);
    ZQ_FUZZ_CHECK(wrote, "a value that was read cannot be written");
    if (!wrote) {
        return 0;
    }
    ZqVariant again;
    const bool reread = ZqVariant::fromJSON(written, again, &error);
    ZQ_FUZZ_CHECK(reread, std::string("the written text does not read: ") + error.text());
    std::string where;
    ZQ_FUZZ_CHECK(zqfuzz::sameVariant(parsed, again, zqfuzz::Compare::kAfterJSON, &where),
                  "the written text reads back differently at " + where);
    ZqBuffer rewritten;
    ZQ_FUZZ_CHECK(again.toJSON(rewritten) && rewritten.length() == written.length() &&
                      std::memcmp(rewritten.data(), written.data(), written.length()) == 0,
                  "writing what was read back gives another text");
    return 0;
}
