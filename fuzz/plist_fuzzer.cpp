// Property lists (platform/plist), XML or binary, as the defaults file and the bundle's
// resources hold them.
//
// Properties: a list read writes as XML and reads back the same value (when it holds nothing
// that XML cannot carry); a refused list leaves the value null; nothing nested deeper than the
// cap is ever handed out, nor a text or key holding U+0000.
//
// An input that begins with the byte FD describes a list instead, which the target writes itself
// (it calls no writer of the program), as XML or binary: booleans, integers of any 64-bit value
// (XML: decimal text; binary: 1, 2 or 4 bytes unsigned or 8 bytes two's complement, the smallest
// width that holds the value or a wider one), reals (XML: 17 significant digits; binary: 8
// bytes), strings and keys (XML UTF-8 with "&", "<" and ">" escaped; binary ASCII, or UTF-16
// units when the form says so, which may then hold "é" and "中"; U+0000 among the letters when
// the form says so: a raw NUL byte in XML, a zero byte or unit in binary), arrays and
// dictionaries (unique keys), nested up to 8 deep, binary offsets and references of 1 byte
// (2 in a larger list) or, when the form says so, 2 at least. The form is the byte after FD: bit
// 0 binary, bits 1-2 the integer widths (0 the smallest, 1 one step wider, 2 8 bytes), bit 3
// 2-byte tables, bit 4 UTF-16, bit 5 U+0000. Property: a list holding U+0000 is refused and
// leaves the value null; any other is read, as exactly the value described, so that a misread
// the writer repeats (an integer cut to 32 bits) is seen.

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PlatformValue.h"
#include "PropertyList.h"

namespace {

int depthOf(const PlatformValue& value) {
    int deepest = 0;
    if (const PlatformValue::Array* items = value.arrayValue()) {
        for (const PlatformValue& item : *items) {
            deepest = std::max(deepest, depthOf(item));
        }
        return deepest + 1;
    }
    if (const PlatformValue::Dictionary* members = value.dictionaryValue()) {
        for (const auto& member : *members) {
            deepest = std::max(deepest, depthOf(member.second));
        }
        return deepest + 1;
    }
    return 0;
}

// Whether the value can be written as XML and read back the same: no date or data, no real
// that is not finite (NaN is not equal to itself), no string with control characters (which
// an XML text cannot carry).
bool holdsUnwritable(const PlatformValue& value) {
    if (value.kind() == PlatformValue::Kind::Unsupported) {
        return true;
    }
    if (value.kind() == PlatformValue::Kind::Real && !std::isfinite(value.doubleValue())) {
        return true;
    }
    if (const std::optional<std::string> text = value.stringValue()) {
        for (char c : *text) {
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                return true;
            }
        }
    }
    if (const PlatformValue::Array* items = value.arrayValue()) {
        for (const PlatformValue& item : *items) {
            if (holdsUnwritable(item)) {
                return true;
            }
        }
    }
    if (const PlatformValue::Dictionary* members = value.dictionaryValue()) {
        for (const auto& member : *members) {
            if (holdsUnwritable(member.second)) {
                return true;
            }
        }
    }
    return false;
}


// ---- a list described by the input, written by the target ----

// Whether a text of the value, or a key, holds U+0000.
bool holdsNul(const PlatformValue& value) {
    if (const std::optional<std::string> text = value.stringValue()) {
        return text->find('\0') != std::string::npos;
    }
    if (const PlatformValue::Array* items = value.arrayValue()) {
        return std::any_of(items->begin(), items->end(), [](const PlatformValue& item) { return holdsNul(item); });
    }
    if (const PlatformValue::Dictionary* members = value.dictionaryValue()) {
        return std::any_of(members->begin(), members->end(), [](const auto& member) {
            return member.first.find('\0') != std::string::npos || holdsNul(member.second);
        });
    }
    return false;
}

struct PlistForm {
    bool binary = false;
    unsigned widen = 0;  // binary integers: 0 the smallest width, 1 one step wider, 2 8 bytes
    bool wideTables = false;  // binary: offsets and references of at least 2 bytes
    bool utf16 = false;       // binary strings and keys as UTF-16; texts may hold "é" and "中"
    bool nul = false;         // texts may hold U+0000
};

using PlistBytes = std::vector<uint8_t>;

// The described value and its XML text; binary objects are appended to `objects` (each its
// encoded bytes and, for a container, the indexes of its children) as they are met.
struct PlistObject {
    PlistBytes head;
    std::vector<size_t> children;  // arrays: items; dictionaries: keys, then values
};

size_t addObject(std::vector<PlistObject>& objects, PlistBytes head) {
    objects.push_back({std::move(head), {}});
    return objects.size() - 1;
}

void putBigEndian(PlistBytes& out, uint64_t value, unsigned width) {
    for (unsigned i = width; i-- > 0;) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// A marker with its count: in the low nibble, or 0xF and an integer object.
PlistBytes countedMarker(uint8_t type, uint64_t count) {
    PlistBytes out;
    if (count < 15) {
        out.push_back(static_cast<uint8_t>(type << 4 | count));
    } else {
        out.push_back(static_cast<uint8_t>(type << 4 | 0xF));
        out.push_back(0x11);
        putBigEndian(out, count, 2);
    }
    return out;
}

// A text of the form's alphabet: its UTF-8 bytes and its UTF-16 units.
struct PlistText {
    std::string utf8;
    std::u16string utf16;
};

PlistText plistText(zqfuzz::ByteReader& input, const PlistForm& form) {
    static const char kAlphabet[] = "abcXYZ019 _.-&<>";
    struct Extra {
        const char* utf8;
        char16_t unit;
    };
    std::vector<Extra> extras;
    if (form.utf16) {
        extras.push_back({"\xC3\xA9", u'\u00E9'});
        extras.push_back({"\xE4\xB8\xAD", u'\u4E2D'});
    }
    if (form.nul) {
        extras.push_back({"", u'\0'});  // U+0000: one byte 0, written below
    }
    const size_t letters = sizeof kAlphabet - 1;
    PlistText text;
    for (uint8_t b : input.bytes(input.byte() % 24)) {
        const size_t pick = b % (letters + extras.size());
        if (pick < letters) {
            text.utf8.push_back(kAlphabet[pick]);
            text.utf16.push_back(static_cast<char16_t>(kAlphabet[pick]));
        } else if (extras[pick - letters].unit == u'\0') {
            text.utf8.push_back('\0');
            text.utf16.push_back(u'\0');
        } else {
            text.utf8 += extras[pick - letters].utf8;
            text.utf16.push_back(extras[pick - letters].unit);
        }
    }
    return text;
}

std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    }
    return out;
}

// A string object: ASCII bytes (marker 5), or UTF-16 units, big-endian (marker 6). An empty
// text is ASCII in either form, as writers write it: the library refuses an empty UTF-16 string.
size_t plistString(const PlistText& text, const PlistForm& form, std::vector<PlistObject>& objects) {
    if (!form.utf16 || text.utf16.empty()) {
        PlistBytes head = countedMarker(0x5, text.utf8.size());
        head.insert(head.end(), text.utf8.begin(), text.utf8.end());
        return addObject(objects, std::move(head));
    }
    PlistBytes head = countedMarker(0x6, text.utf16.size());
    for (char16_t unit : text.utf16) {
        putBigEndian(head, unit, 2);
    }
    return addObject(objects, std::move(head));
}

PlatformValue describe(zqfuzz::ByteReader& input, const PlistForm& form, int depth, int& budget,
                       std::string& xml, std::vector<PlistObject>& objects, size_t& index) {
    --budget;
    const uint8_t kind = input.byte() % 6;
    switch (kind) {
        case 0: {
            const uint64_t bits = static_cast<uint64_t>(input.u32()) |
                                  static_cast<uint64_t>(input.u32()) << 32;
            const auto value = static_cast<int64_t>(bits);
            xml += "<integer>" + std::to_string(value) + "</integer>";
            unsigned width = value < 0 ? 8 : bits <= 0xFF ? 1 : bits <= 0xFFFF ? 2 : bits <= 0xFFFFFFFFu ? 4 : 8;
            if (form.widen == 1 && width < 8) {
                width *= 2;
            } else if (form.widen == 2) {
                width = 8;
            }
            PlistBytes head{static_cast<uint8_t>(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3))};
            putBigEndian(head, bits, width);
            index = addObject(objects, std::move(head));
            return PlatformValue::integer(value);
        }
        case 1: {
            const uint64_t bits = static_cast<uint64_t>(input.u32()) |
                                  static_cast<uint64_t>(input.u32()) << 32;
            double value = 0;
            std::memcpy(&value, &bits, sizeof value);
            if (!std::isfinite(value)) {
                value = 0.5;
            }
            char text[40];
            std::snprintf(text, sizeof text, "%.17g", value);
            xml += std::string("<real>") + text + "</real>";
            uint64_t stored = 0;
            std::memcpy(&stored, &value, sizeof stored);
            PlistBytes head{0x23};
            putBigEndian(head, stored, 8);
            index = addObject(objects, std::move(head));
            return PlatformValue::real(value);
        }
        case 2: {
            const bool value = (input.byte() & 1) != 0;
            xml += value ? "<true/>" : "<false/>";
            index = addObject(objects, {static_cast<uint8_t>(value ? 0x09 : 0x08)});
            return PlatformValue::boolean(value);
        }
        case 3: {
            const PlistText text = plistText(input, form);
            xml += "<string>" + xmlEscaped(text.utf8) + "</string>";
            index = plistString(text, form, objects);
            return PlatformValue::string(text.utf8);
        }
        default: {
            const bool isArray = kind == 4;
            const size_t count = depth < 8 && budget > 0 ? input.byte() % 6 : 0;
            index = addObject(objects, countedMarker(isArray ? 0xA : 0xD, count));
            const size_t self = index;
            xml += isArray ? "<array>" : "<dict>";
            PlatformValue::Array items;
            PlatformValue::Dictionary members;
            std::vector<size_t> keys;
            std::vector<size_t> values;
            for (size_t i = 0; i < count; ++i) {
                std::string key;
                if (!isArray) {
                    PlistText text = plistText(input, form);
                    const std::string prefix = "k" + std::to_string(i);
                    text.utf8.insert(0, prefix);
                    text.utf16.insert(text.utf16.begin(), prefix.begin(), prefix.end());
                    key = text.utf8;
                    xml += "<key>" + xmlEscaped(key) + "</key>";
                    keys.push_back(plistString(text, form, objects));
                }
                size_t child = 0;
                PlatformValue value = describe(input, form, depth + 1, budget, xml, objects, child);
                values.push_back(child);
                if (isArray) {
                    items.push_back(std::move(value));
                } else {
                    members[key] = std::move(value);
                }
            }
            xml += isArray ? "</array>" : "</dict>";
            objects[self].children = keys;
            objects[self].children.insert(objects[self].children.end(), values.begin(), values.end());
            index = self;
            return isArray ? PlatformValue::array(std::move(items))
                           : PlatformValue::dictionary(std::move(members));
        }
    }
}

PlistBytes binaryOf(const std::vector<PlistObject>& objects, size_t top, bool wideTables) {
    const unsigned refSize = objects.size() < 256 && !wideTables ? 1 : 2;
    PlistBytes out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint64_t> offsets;
    for (const PlistObject& object : objects) {
        offsets.push_back(out.size());
        out.insert(out.end(), object.head.begin(), object.head.end());
        for (size_t child : object.children) {
            putBigEndian(out, child, refSize);
        }
    }
    const uint64_t table = out.size();
    const unsigned offsetSize = table < 256 && !wideTables ? 1 : table < 65536 ? 2 : 4;
    for (uint64_t offset : offsets) {
        putBigEndian(out, offset, offsetSize);
    }
    out.insert(out.end(), 6, 0);
    out.push_back(static_cast<uint8_t>(offsetSize));
    out.push_back(static_cast<uint8_t>(refSize));
    putBigEndian(out, objects.size(), 8);
    putBigEndian(out, top, 8);
    putBigEndian(out, table, 8);
    return out;
}

void checkDescribed(const uint8_t* data, size_t size) {
    zqfuzz::ByteReader input(data, size);
    const uint8_t flags = input.byte();
    PlistForm form;
    form.binary = (flags & 1) != 0;
    form.widen = ((flags >> 1) & 3) % 3;
    form.wideTables = (flags & 0x08) != 0;
    form.utf16 = (flags & 0x10) != 0;
    form.nul = (flags & 0x20) != 0;
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    std::vector<PlistObject> objects;
    int budget = 64;
    size_t top = 0;
    const PlatformValue described = describe(input, form, 1, budget, xml, objects, top);
    xml += "</plist>\n";
    PlatformValue value;
    PropertyList::Status status;
    std::string shown;
    if (form.binary) {
        // A block of its own, so that a read past the list is seen.
        const PlistBytes bytes = binaryOf(objects, top, form.wideTables);
        status = PropertyList::read(bytes.data(), bytes.size(), value);
        shown = zqfuzz::hexPrefix(bytes.data(), bytes.size(), 96);
    } else {
        const PlistBytes bytes(xml.begin(), xml.end());
        status = PropertyList::read(bytes.data(), bytes.size(), value);
        shown = xml;
    }
    if (holdsNul(described)) {
        // The reader's library stops the process on a text holding U+0000: such a list is
        // refused before it gets there.
        ZQ_FUZZ_CHECK(status != PropertyList::Status::Ok && value.isNull(),
                      "a described list holding U+0000 is read: " + shown);
        return;
    }
    ZQ_FUZZ_CHECK(status == PropertyList::Status::Ok, "a described list is refused: " + shown);
    ZQ_FUZZ_CHECK(status != PropertyList::Status::Ok || value == described,
                  "a described list reads as another value: " + shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    if (size > 0 && data[0] == 0xFD) {
        checkDescribed(data + 1, size - 1);
        return 0;
    }
    PlatformValue value = PlatformValue::integer(1);
    const PropertyList::Status status = PropertyList::read(data, size, value);
    if (status != PropertyList::Status::Ok) {
        ZQ_FUZZ_CHECK(value.isNull(), "a refused list left a value behind");
        return 0;
    }
    ZQ_FUZZ_CHECK(depthOf(value) <= PropertyList::kMaxDepth, "a list nested past the cap");
    ZQ_FUZZ_CHECK(!holdsNul(value), "a list read hands out a text or key holding U+0000");
    if (holdsUnwritable(value)) {
        return 0;
    }
    std::string xml;
    ZQ_FUZZ_CHECK(PropertyList::writeXML(value, xml) == PropertyList::Status::Ok,
                  "a list read cannot be written");
    PlatformValue again;
    ZQ_FUZZ_CHECK(PropertyList::read(xml, again) == PropertyList::Status::Ok,
                  "a written list cannot be read: " + xml);
    ZQ_FUZZ_CHECK(again == value, "a list reads back differently: " + xml);
    return 0;
}
