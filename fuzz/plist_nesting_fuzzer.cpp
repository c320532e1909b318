// The nesting cap of property lists (platform/plist): the scans that bound the nesting before the
// parser sees a list (XML tags, the binary object graph) and the conversion's own cap. The input
// describes a list that the target writes itself, as XML or binary (it calls no writer of the
// program): containers nested exactly as deep as the input says, each an array or a dictionary
// (its one key "k"), the innermost holding the integer 7.
//
// Input: byte 0 the form (bit 0 binary, bit 1 the XML without its document type line, bit 2 the
// dictionaries' key "k", U+0000 and the innermost value the text "a", U+0000, "b" instead of the
// integer, bit 3 the binary key and text as UTF-16 units instead of ASCII), byte 1 the number of containers (1 to 96: the cap, 64,
// is inside), then one bit per container from the outside in (set: a dictionary), the bits of
// the following bytes.
//
// Property: a list holding U+0000 (a raw NUL byte in XML, a zero byte or unit in binary, behind
// two-byte offsets) is refused, whatever its depth; any other is read exactly when it holds at
// most kMaxDepth containers, and then as exactly the value described; else it is refused and
// the value is null. So a cap moved by one either way, in any of the three places that keep it,
// fails a seed at once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PlatformValue.h"
#include "PropertyList.h"

namespace {

using Bytes = std::vector<uint8_t>;

void putBigEndian(Bytes& out, uint64_t value, unsigned width) {
    for (unsigned i = width; i-- > 0;) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

constexpr char kNulText[] = {'a', '\0', 'b'};
constexpr char kNulKey[] = {'k', '\0'};

std::string xmlList(const std::vector<bool>& dictionaries, bool doctype, bool nul) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (doctype) {
        text += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    }
    text += "<plist version=\"1.0\">\n";
    for (bool dictionary : dictionaries) {
        text += dictionary ? "<dict><key>" + (nul ? std::string(kNulKey, sizeof kNulKey) : "k") + "</key>" : "<array>";
    }
    text += nul ? "<string>" + std::string(kNulText, sizeof kNulText) + "</string>" : "<integer>7</integer>";
    for (size_t i = dictionaries.size(); i-- > 0;) {
        text += dictionaries[i] ? "</dict>" : "</array>";
    }
    return text + "\n</plist>\n";
}

// A string object of ASCII bytes (marker 5) or UTF-16 units (marker 6), of at most 14 letters.
void putString(Bytes& out, const std::string& text, bool utf16) {
    out.push_back(static_cast<uint8_t>((utf16 ? 0x60 : 0x50) | text.size()));
    for (char c : text) {
        if (utf16) {
            out.push_back(0);
        }
        out.push_back(static_cast<uint8_t>(c));
    }
}

// Objects 0 to n-1 the containers (each refers to the next), n the innermost value, n+1 the key;
// two-byte references and offsets.
Bytes binaryList(const std::vector<bool>& dictionaries, bool nul, bool utf16) {
    const size_t n = dictionaries.size();
    const uint64_t count = n + 2;
    Bytes out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint64_t> offsets;
    for (size_t i = 0; i < n; ++i) {
        offsets.push_back(out.size());
        if (dictionaries[i]) {
            out.push_back(0xD1);
            putBigEndian(out, n + 1, 2);
        } else {
            out.push_back(0xA1);
        }
        putBigEndian(out, i + 1 == n ? n : i + 1, 2);
    }
    offsets.push_back(out.size());
    if (nul) {
        putString(out, std::string(kNulText, sizeof kNulText), utf16);
    } else {
        out.insert(out.end(), {0x10, 7});
    }
    offsets.push_back(out.size());
    putString(out, nul ? std::string(kNulKey, sizeof kNulKey) : "k", utf16);
    const uint64_t table = out.size();
    for (uint64_t offset : offsets) {
        putBigEndian(out, offset, 2);
    }
    out.insert(out.end(), 6, 0);
    out.push_back(2);  // offset size
    out.push_back(2);  // reference size
    putBigEndian(out, count, 8);
    putBigEndian(out, 0, 8);
    putBigEndian(out, table, 8);
    return out;
}

// Whether the value is the list described, from the given container on.
bool isDescribed(const PlatformValue& value, const std::vector<bool>& dictionaries, size_t level) {
    if (level == dictionaries.size()) {
        return value.kind() == PlatformValue::Kind::Integer && value == PlatformValue::integer(7);
    }
    if (dictionaries[level]) {
        const PlatformValue::Dictionary* members = value.dictionaryValue();
        return members != nullptr && members->size() == 1 && members->begin()->first == "k" &&
               isDescribed(members->begin()->second, dictionaries, level + 1);
    }
    const PlatformValue::Array* items = value.arrayValue();
    return items != nullptr && items->size() == 1 && isDescribed(items->front(), dictionaries, level + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    if (size < 2) {
        return 0;
    }
    const bool binary = (data[0] & 1) != 0;
    const bool doctype = (data[0] & 2) == 0;
    const bool nul = (data[0] & 4) != 0;
    const bool utf16 = (data[0] & 8) != 0;
    const size_t depth = 1 + data[1] % 96;
    std::vector<bool> dictionaries(depth, false);
    for (size_t i = 0; i < depth && 2 + i / 8 < size; ++i) {
        dictionaries[i] = ((data[2 + i / 8] >> (i % 8)) & 1) != 0;
    }
    Bytes list;
    if (binary) {
        list = binaryList(dictionaries, nul, utf16);
    } else {
        const std::string text = xmlList(dictionaries, doctype, nul);
        list.assign(text.begin(), text.end());
    }
    // A block of its own, so that a read past the list is seen.
    PlatformValue value = PlatformValue::integer(1);
    const PropertyList::Status status = PropertyList::read(list.data(), list.size(), value);
    const bool withinCap = depth <= static_cast<size_t>(PropertyList::kMaxDepth);
    const std::string what = std::string(binary ? "a binary" : "an XML") + " list of " +
                             std::to_string(depth) + " containers";
    if (nul) {
        ZQ_FUZZ_CHECK(status != PropertyList::Status::Ok && value.isNull(),
                      what + " holding U+0000 was read");
        return 0;
    }
    if (!withinCap) {
        ZQ_FUZZ_CHECK(status != PropertyList::Status::Ok && value.isNull(), what + " was read");
        return 0;
    }
    ZQ_FUZZ_CHECK(status == PropertyList::Status::Ok, what + " was refused");
    ZQ_FUZZ_CHECK(status != PropertyList::Status::Ok || isDescribed(value, dictionaries, 0),
                  what + " was read as another value");
    return 0;
}
