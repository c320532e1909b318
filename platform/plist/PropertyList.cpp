#include "PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ZqBuffer.h"
#include "ZqFile.h"

namespace PropertyList {

namespace {

// Owners of what libplist hands out: nodes (freed with plist_free) and the buffers it
// allocates with malloc (keys, strings, iterators) or for its XML output.
struct NodeFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, NodeFree>;

struct MallocFree {
    void operator()(void* bytes) const { std::free(bytes); }
};
using MallocText = std::unique_ptr<char, MallocFree>;

struct XmlFree {
    void operator()(char* xml) const { plist_to_xml_free(xml); }
};
using XmlText = std::unique_ptr<char, XmlFree>;

bool toValue(plist_t node, int depth, PlatformValue& out) {
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            out = PlatformValue::boolean(flag != 0);
            return true;
        }
        case PLIST_UINT: {
            // libplist 2.2 keeps every integer as 64 unsigned bits; a negative <integer> is
            // its two's complement, so the signed reading gives back what was written.
            uint64_t bits = 0;
            plist_get_uint_val(node, &bits);
            out = PlatformValue::integer(static_cast<int64_t>(bits));
            return true;
        }
        case PLIST_REAL: {
            double real = 0;
            plist_get_real_val(node, &real);
            out = PlatformValue::real(real);
            return true;
        }
        case PLIST_STRING: {
            // Read by pointer and length: libplist's own copy asserts on a string holding
            // U+0000, which no setting carries and which is refused here as well.
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            if (text != nullptr && std::memchr(text, 0, length) != nullptr) {
                return false;
            }
            out = PlatformValue::string(text != nullptr ? std::string(text, length)
                                                        : std::string());
            return true;
        }
        case PLIST_ARRAY: {
            if (depth >= kMaxDepth) {
                return false;
            }
            PlatformValue::Array items;
            const uint32_t count = plist_array_get_size(node);
            items.reserve(count);
            for (uint32_t i = 0; i < count; ++i) {
                PlatformValue item;
                if (!toValue(plist_array_get_item(node, i), depth + 1, item)) {
                    return false;
                }
                items.push_back(std::move(item));
            }
            out = PlatformValue::array(std::move(items));
            return true;
        }
        case PLIST_DICT: {
            if (depth >= kMaxDepth) {
                return false;
            }
            PlatformValue::Dictionary members;
            plist_dict_iter rawIter = nullptr;
            plist_dict_new_iter(node, &rawIter);
            std::unique_ptr<void, MallocFree> iter(rawIter);
            for (;;) {
                char* rawKey = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, rawIter, &rawKey, &item);
                MallocText key(rawKey);
                if (item == nullptr) {
                    break;
                }
                PlatformValue member;
                if (!toValue(item, depth + 1, member)) {
                    return false;
                }
                members[key ? std::string(key.get()) : std::string()] = std::move(member);
            }
            out = PlatformValue::dictionary(std::move(members));
            return true;
        }
        default:
            // Dates, data and the rest: no part of the application reads them.
            out = PlatformValue::unsupported();
            return true;
    }
}

Node toNode(const PlatformValue& value, int depth) {
    switch (value.kind()) {
        case PlatformValue::Kind::Boolean:
            return Node(plist_new_bool(value.boolValue() ? 1 : 0));
        case PlatformValue::Kind::Integer:
            return Node(plist_new_uint(static_cast<uint64_t>(value.integerValue())));
        case PlatformValue::Kind::Real:
            return Node(plist_new_real(value.doubleValue()));
        case PlatformValue::Kind::String:
            return Node(plist_new_string(value.stringValue()->c_str()));
        case PlatformValue::Kind::Array: {
            if (depth >= kMaxDepth) {
                return nullptr;
            }
            Node array(plist_new_array());
            for (const PlatformValue& item : *value.arrayValue()) {
                Node child = toNode(item, depth + 1);
                if (!child) {
                    return nullptr;
                }
                plist_array_append_item(array.get(), child.release());
            }
            return array;
        }
        case PlatformValue::Kind::Dictionary: {
            if (depth >= kMaxDepth) {
                return nullptr;
            }
            Node dict(plist_new_dict());
            for (const auto& [key, member] : *value.dictionaryValue()) {
                Node child = toNode(member, depth + 1);
                if (!child) {
                    return nullptr;
                }
                plist_dict_set_item(dict.get(), key.c_str(), child.release());
            }
            return dict;
        }
        default:
            return nullptr;
    }
}

// libplist parses nested containers recursively, so a deep enough input (a few megabytes of
// nested arrays) overflows the stack before the depth cap of the conversion is reached. These
// scans bound the nesting before libplist sees the input; they look only at the containers.

// XML: opening <array> and <dict> tags (not the empty forms) against their closing tags.
bool xmlNestingWithinCap(const uint8_t* bytes, std::size_t length) {
    int depth = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (bytes[i] != '<') {
            continue;
        }
        std::size_t end = i + 1;
        while (end < length && bytes[end] != '>' && bytes[end] != '<') {
            ++end;
        }
        if (end >= length || bytes[end] != '>') {
            continue;
        }
        const std::string tag(reinterpret_cast<const char*>(bytes) + i + 1, end - i - 1);
        const std::size_t nameEnd = tag.find_first_of(" \t\r\n/", tag[0] == '/' ? 1 : 0);
        const std::string name = tag.substr(0, nameEnd);
        if ((name == "array" || name == "dict") && tag.back() != '/') {
            if (++depth > kMaxDepth) {
                return false;
            }
        } else if (name == "/array" || name == "/dict") {
            --depth;
        }
        i = end;
    }
    return true;
}

// More nodes than this once every reference of a binary list is followed (no list of 16 MiB
// written without sharing holds as many) is refused: a few shared objects referring to one
// another twice per level would otherwise expand without bound.
constexpr uint64_t kMaxExpandedNodes = kMaxInputBytes;

uint64_t bigEndian(const uint8_t* bytes, unsigned width) {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

// Binary: the object graph from the top object, each container expanded once, walked without
// recursion. False for a graph nested deeper than the cap, holding a cycle, or standing for
// more than kMaxExpandedNodes nodes; a table that does not hold together is left to libplist
// to refuse.
bool binaryNestingWithinCap(const uint8_t* bytes, std::size_t length) {
    constexpr std::size_t kTrailer = 32;
    if (length < 8 + kTrailer) {
        return true;
    }
    const uint8_t* trailer = bytes + length - kTrailer;
    const unsigned offsetSize = trailer[6];
    const unsigned refSize = trailer[7];
    const uint64_t count = bigEndian(trailer + 8, 8);
    const uint64_t top = bigEndian(trailer + 16, 8);
    const uint64_t table = bigEndian(trailer + 24, 8);
    if (offsetSize == 0 || offsetSize > 8 || refSize == 0 || refSize > 8 || count > length ||
        top >= count || table > length - kTrailer ||
        count * offsetSize > length - kTrailer - table) {
        return true;
    }
    // The reference list of a container object: where it starts and how many references.
    auto container = [&](uint64_t object, uint64_t& refs, uint64_t& n) {
        const uint64_t offset = bigEndian(bytes + table + object * offsetSize, offsetSize);
        if (offset >= length) {
            return false;
        }
        const uint8_t marker = bytes[offset];
        const unsigned type = marker >> 4;
        if (type != 0xA && type != 0xC && type != 0xD) {
            return false;
        }
        n = marker & 0x0F;
        refs = offset + 1;
        if (n == 0x0F) {
            if (refs >= length || (bytes[refs] >> 4) != 0x1) {
                return false;
            }
            const unsigned width = 1u << (bytes[refs] & 0x0F);
            if (width > 8 || refs + 1 + width > length) {
                return false;
            }
            n = bigEndian(bytes + refs + 1, width);
            refs += 1 + width;
        }
        if (type == 0xD) {
            n *= 2;  // keys, then values
        }
        return n <= length && refs + n * refSize <= length;
    };
    // Per object: not seen, on the current path, or the height of its nesting (a scalar 0),
    // and the number of nodes it stands for once every reference is followed (libplist copies
    // an object for each reference to it).
    constexpr uint8_t kNew = 0xFF;
    constexpr uint8_t kOpen = 0xFE;
    std::vector<uint8_t> height(static_cast<std::size_t>(count), kNew);
    std::vector<uint32_t> nodes(static_cast<std::size_t>(count), 0);
    struct Step {
        uint64_t refs;
        uint64_t n;
        uint64_t next;
        uint64_t object;
        uint8_t tallestChild;
        uint64_t nodes;
    };
    std::vector<Step> path;
    // Enters an object reached at the current path's depth; false when it nests too deep.
    auto enter = [&](uint64_t object) {
        uint64_t refs = 0;
        uint64_t n = 0;
        if (!container(object, refs, n)) {
            height[object] = 0;  // a scalar, or an object libplist will refuse
            nodes[object] = 1;
            return true;
        }
        if (path.size() >= static_cast<std::size_t>(kMaxDepth)) {
            return false;
        }
        height[object] = kOpen;
        path.push_back({refs, n, 0, object, 0, 1});
        return true;
    };
    // Adds a finished child to the container that refers to it.
    auto account = [&](uint64_t child) {
        if (path.empty()) {
            return true;
        }
        Step& parent = path.back();
        parent.tallestChild = std::max(parent.tallestChild, height[child]);
        parent.nodes += nodes[child];
        return path.size() + height[child] <= static_cast<std::size_t>(kMaxDepth) &&
               parent.nodes <= kMaxExpandedNodes;
    };
    if (!enter(top)) {
        return false;
    }
    while (!path.empty()) {
        Step& step = path.back();
        if (step.next == step.n) {
            const uint64_t object = step.object;
            height[object] = static_cast<uint8_t>(step.tallestChild + 1);
            nodes[object] = static_cast<uint32_t>(step.nodes);
            path.pop_back();
            if (!account(object)) {
                return false;
            }
            continue;
        }
        const uint64_t child = bigEndian(bytes + step.refs + step.next * refSize, refSize);
        ++step.next;
        if (child >= count) {
            continue;
        }
        if (height[child] == kOpen) {
            return false;  // a cycle
        }
        if (height[child] == kNew) {
            if (!enter(child)) {
                return false;
            }
            if (height[child] == kOpen) {
                continue;  // a container: accounted for when it is finished
            }
        }
        if (!account(child)) {
            return false;
        }
    }
    return true;
}

// libplist aborts the process (an assertion) when it hands out a string or a key that holds
// U+0000. Either form can carry one: XML as a raw NUL byte (which no XML text may hold; the
// character references for it are refused by libplist itself), a binary list as a string
// object with a zero byte or a zero UTF-16 unit. Such a list is refused before libplist sees it.
bool holdsNulCharacter(const uint8_t* bytes, std::size_t length, bool binary) {
    if (!binary) {
        return std::memchr(bytes, 0, length) != nullptr;
    }
    constexpr std::size_t kTrailer = 32;
    if (length < 8 + kTrailer) {
        return false;
    }
    const uint8_t* trailer = bytes + length - kTrailer;
    const unsigned offsetSize = trailer[6];
    const uint64_t count = bigEndian(trailer + 8, 8);
    const uint64_t table = bigEndian(trailer + 24, 8);
    if (offsetSize == 0 || offsetSize > 8 || count > length || table > length - kTrailer ||
        count * offsetSize > length - kTrailer - table) {
        return false;  // libplist refuses a table that does not hold together
    }
    for (uint64_t object = 0; object < count; ++object) {
        const uint64_t offset = bigEndian(bytes + table + object * offsetSize, offsetSize);
        if (offset >= length) {
            continue;
        }
        const unsigned type = bytes[offset] >> 4;
        // 5: ASCII or Latin-1 bytes; 6: UTF-16 units; 7: UTF-8 bytes.
        if (type != 0x5 && type != 0x6 && type != 0x7) {
            continue;
        }
        uint64_t n = bytes[offset] & 0x0F;
        uint64_t start = offset + 1;
        if (n == 0x0F) {
            if (start >= length || (bytes[start] >> 4) != 0x1) {
                continue;
            }
            const unsigned width = 1u << (bytes[start] & 0x0F);
            if (width > 8 || start + 1 + width > length) {
                continue;
            }
            n = bigEndian(bytes + start + 1, width);
            start += 1 + width;
        }
        const uint64_t unit = type == 0x6 ? 2 : 1;
        const uint64_t available = (length - std::min<uint64_t>(start, length)) / unit;
        n = std::min(n, available);
        for (uint64_t k = 0; k < n; ++k) {
            const uint8_t* at = bytes + start + k * unit;
            if (at[0] == 0 && (unit == 1 || at[1] == 0)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace


Status read(const uint8_t* bytes, std::size_t length, PlatformValue& value) {
    value = PlatformValue();
    if (length > kMaxInputBytes) {
        return Status::Unreadable;
    }
    if (bytes == nullptr || length == 0) {
        return Status::Malformed;
    }
    const bool binary = length >= 8 && std::memcmp(bytes, "bplist00", 8) == 0;
    if (!(binary ? binaryNestingWithinCap(bytes, length) : xmlNestingWithinCap(bytes, length)) ||
        holdsNulCharacter(bytes, length, binary)) {
        return Status::Malformed;
    }
    plist_t raw = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes), static_cast<uint32_t>(length), &raw);
    Node root(raw);
    if (!root) {
        return Status::Malformed;
    }
    PlatformValue converted;
    if (!toValue(root.get(), 0, converted)) {
        return Status::Malformed;
    }
    value = std::move(converted);
    return Status::Ok;
}

Status read(const std::string& bytes, PlatformValue& value) {
    return read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), value);
}

Status readFile(const std::string& path, PlatformValue& value) {
    value = PlatformValue();
    // The core's guarded read: only a regular file within the bound, and no wait on a FIFO or a
    // device at the path.
    ZqBuffer bytes;
    if (ZqFile::readFile(ZqString(path.c_str()), kMaxInputBytes, bytes) < 0) {
        return Status::Unreadable;
    }
    return read(bytes.data(), static_cast<std::size_t>(bytes.length()), value);
}

Status writeXML(const PlatformValue& value, std::string& xml) {
    Node root = toNode(value, 0);
    if (!root) {
        return Status::NotRepresentable;
    }
    char* raw = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &raw, &length);
    XmlText text(raw);
    if (!text) {
        return Status::NotRepresentable;
    }
    xml.assign(text.get(), length);
    return Status::Ok;
}

}  // namespace PropertyList
