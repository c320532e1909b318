/*
 * Stores parameters as heap entries held by a list, which owns them and keeps their order, and by
 * an index from key to entry, which only points at them. A call first asks whether its key is a
 * dotted path: a plain key goes to the index, while a path is split into the entry's key and a
 * rest that recursive walkers follow through nested arrays and dictionaries. List and index must
 * change together, so entries come in through one helper and go out through another or through a
 * full clear.
 */
#include "ZqZeDorParamGroup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ZqDictionary.h"

namespace {

constexpr uint32_t kIndexBuckets = 31;
constexpr uint32_t kListGrowBy = 8;
constexpr uint32_t kListCapacity = 8;
constexpr uint32_t kFnvOffsetBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 0x01000193u;
constexpr char kPathSeparator = '.';

// Paths come from keys in files; a key of thousands of components must not walk the stack
// down as deep. The bound matches the nesting depth that the JSON reader accepts.
constexpr uint32_t kMaxPathDepth = 512;

using VariantDictionary = ZqDictionary<ZqVariant, ZqVariant>;
using VariantArray = ZqArray<ZqVariant>;

// A view into a longer path has no terminator at its own end, so the bytes pass through a
// std::string whose text ends where the component does.
ZqString stringOf(const char* begin, size_t length) {
    return ZqString(std::string(begin, length).c_str());
}

// The walkers take the rest of a path as a view into the caller's key, so a long key is never
// copied once per level: only each level's own component becomes a string.
bool splitView(std::string_view path, ZqString& head, std::string_view& tail) {
    // For "a.b.c" the head is "a" and the tail "b.c". The tail is empty both without a separator
    // and after a final one, so the walkers take "a." as "a"; an empty head, as in ".b", fails the
    // walk.
    const size_t dot = path.find(kPathSeparator);
    head = stringOf(path.data(), dot == std::string_view::npos ? path.size() : dot);
    tail = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    return head.length() > 0;
}

std::string_view viewOf(const ZqString& text) {
    return std::string_view(text.text(), text.length());
}

bool isArray(const ZqVariant& node) {
    return node.type() == kVarArray && node.array() != nullptr;
}

bool isDictionary(const ZqVariant& node) {
    return node.type() == kVarDictionary && node.dictionary() != nullptr;
}

bool isIndex(const ZqString& component, uint32_t& index) {
    return ZqZeDorParamGroup::parsePathIndex(component, index);
}

// The component that will be looked up inside the new node decides its kind: "2" gives an array,
// "gain" a dictionary.
ZqVariant emptyContainerFor(const ZqString& component) {
    uint32_t index = 0;
    return ZqVariant(isIndex(component, index) ? kVarArray : kVarDictionary);
}

ZqVariant* findMember(ZqVariant& node, const ZqString& key) {
    auto* found = node.dictionary()->findNode(ZqVariant(key));
    return found != nullptr ? &found->value : nullptr;
}

const ZqVariant* findMember(const ZqVariant& node, const ZqString& key) {
    const auto* found = node.dictionary()->findNode(ZqVariant(key));
    return found != nullptr ? &found->value : nullptr;
}

void removeMember(ZqVariant& node, const ZqString& key) {
    VariantDictionary::Iterator position = node.dictionary()->find(ZqVariant(key));
    node.dictionary()->remove(position);
}

// A node left with nothing worth keeping after a removal below it.
bool isEmptied(const ZqVariant& node) {
    switch (node.type()) {
        case kVarArray:
        case kVarDictionary:
        case kVarBuffer:
            return node.count() == 0;
        default:
            return true;
    }
}

// Follows one component per call; the value is written only at the last one and stays as it was on
// failure. Depth starts at 0, so a path of 513 components passes and one of 514 fails.
bool getPathValueAt(const ZqVariant& node, std::string_view path, ZqVariant& value,
                    uint32_t depth) {
    ZqString head;
    std::string_view tail;
    if (depth > kMaxPathDepth || !splitView(path, head, tail)) {
        return false;
    }
    uint32_t index = 0;
    if (isIndex(head, index) && isArray(node)) {
        const VariantArray& elements = *node.array();
        if (index >= elements.count()) {
            return false;
        }
        if (tail.length() > 0) {
            return getPathValueAt(elements[index], tail, value, depth + 1);
        }
        value = elements[index];
        return true;
    }
    // A number addresses an element only when the node is an array; in a dictionary "3" is looked
    // up as an ordinary text key.
    if (isDictionary(node)) {
        const ZqVariant* member = findMember(node, head);
        if (member == nullptr) {
            return false;
        }
        if (tail.length() > 0) {
            return getPathValueAt(*member, tail, value, depth + 1);
        }
        value = *member;
        return true;
    }
    return false;
}

// Sets the last component and, when create is non-zero, builds what is missing on the way. Setting
// "bands.2.gain" to 5 in an empty dictionary gives {bands: [null, null, {gain: 5}]}.
bool setPathValueAt(ZqVariant& node, std::string_view path, const ZqVariant& value, uint32_t create,
                    uint32_t depth) {
    ZqString head;
    std::string_view tail;
    if (depth > kMaxPathDepth || !splitView(path, head, tail)) {
        return false;
    }
    uint32_t index = 0;
    const bool headIsIndex = isIndex(head, index);
    // A null, such as the padding before an element, has no kind yet, so it becomes the container
    // that the component asks for.
    if (node.isNull()) {
        node = ZqVariant(headIsIndex ? kVarArray : kVarDictionary);
    }
    if (headIsIndex && isArray(node)) {
        VariantArray& elements = *node.array();
        if (index < elements.count()) {
            if (tail.length() > 0) {
                return setPathValueAt(elements[index], tail, value, create, depth + 1);
            }
            elements[index] = value;
            return true;
        }
        // The bound must come before index + 1 is computed: "-1" has wrapped to 4294967295, for
        // which the sum would overflow to 0.
        if (create == 0 || index >= ZqZeDorParamGroup::kMaxPathArrayLength) {
            return false;
        }
        // The nulls before the new element are made room for at once.
        if (!elements.reserve(index + 1)) {
            return false;
        }
        // With one element present and index 3, nulls fill positions 1 and 2 and the new element
        // lands on 3.
        while (elements.count() < index) {
            if (!elements.append(ZqVariant())) {
                return false;
            }
        }
        if (tail.length() == 0) {
            return elements.append(value);
        }
        ZqString nextHead;
        std::string_view nextTail;
        if (!splitView(tail, nextHead, nextTail)) {
            return false;
        }
        if (!elements.append(emptyContainerFor(nextHead))) {
            return false;
        }
        // The count equalled the index before the append, so the new container sits at the index.
        // It is fetched only now because growing an array may move its elements.
        return setPathValueAt(elements[index], tail, value, create, depth + 1);
    }
    if (isDictionary(node)) {
        ZqVariant* member = findMember(node, head);
        if (member != nullptr) {
            if (tail.length() > 0) {
                return setPathValueAt(*member, tail, value, create, depth + 1);
            }
            *member = value;
            return true;
        }
        if (create == 0) {
            return false;
        }
        VariantDictionary& members = *node.dictionary();
        if (tail.length() == 0) {
            members[ZqVariant(head)] = value;
            return true;
        }
        ZqString nextHead;
        std::string_view nextTail;
        if (!splitView(tail, nextHead, nextTail)) {
            return false;
        }
        ZqVariant& inserted = members[ZqVariant(head)];
        inserted = emptyContainerFor(nextHead);
        return setPathValueAt(inserted, tail, value, 1, depth + 1);
    }
    // Reached with a scalar node, or with an array and a component that is no index; the node
    // keeps its value.
    return false;
}

// [7, null, null] becomes [7], and an array of nulls alone becomes empty, which lets the level
// above drop it.
void trimTrailingNulls(VariantArray& elements) {
    while (elements.count() > 0 && elements[elements.count() - 1].isNull()) {
        elements.removeAt(elements.count() - 1);
    }
}

// Removes the last component and, on the way back up, the containers that the removal emptied.
// Removing "0" from [7, 8] gives [null, 8], while removing "1" gives [7].
bool removePathValueAt(ZqVariant& node, std::string_view path, uint32_t depth) {
    ZqString head;
    std::string_view tail;
    if (depth > kMaxPathDepth || !splitView(path, head, tail)) {
        return false;
    }
    uint32_t index = 0;
    if (isIndex(head, index) && isArray(node)) {
        VariantArray& elements = *node.array();
        if (index >= elements.count()) {
            return false;
        }
        bool removed = true;
        if (tail.length() == 0) {
            elements[index] = ZqVariant();
        } else {
            removed = removePathValueAt(elements[index], tail, depth + 1);
            if (removed && isEmptied(elements[index])) {
                elements[index] = ZqVariant();
            }
        }
        // Elements are nulled rather than taken out so that later elements keep their
        // positions; only the nulls at the end are cut.
        trimTrailingNulls(elements);
        return removed;
    }
    if (isDictionary(node)) {
        ZqVariant* member = findMember(node, head);
        if (member == nullptr) {
            return false;
        }
        if (tail.length() == 0) {
            removeMember(node, head);
            return true;
        }
        if (!removePathValueAt(*member, tail, depth + 1)) {
            return false;
        }
        if (isEmptied(*member)) {
            removeMember(node, head);
        }
        return true;
    }
    return false;
}

}  // namespace

ZqZeDorParamGroup::ZqZeDorParamGroup(uint32_t kind)
    : kind_(kind), list_(kListGrowBy, kListCapacity), index_(kIndexBuckets, &hashKey) {}

ZqZeDorParamGroup::ZqZeDorParamGroup(const ZqZeDorParamGroup& other)
    : kind_(other.kind_), list_(kListGrowBy, kListCapacity), index_(kIndexBuckets, &hashKey) {
    *this = other;
}

ZqZeDorParamGroup& ZqZeDorParamGroup::operator=(const ZqZeDorParamGroup& other) {
    // Without this test clearParams would delete the entries about to be copied.
    if (this == &other) {
        return *this;
    }
    kind_ = other.kind_;
    clearParams();
    // Entries are cloned in list order, so where a key occurs twice the copy maps it to the later
    // one.
    for (uint32_t i = 0; i < other.list_.count(); ++i) {
        const PARAM* source = other.list_[i];
        appendEntry(new PARAM{source->key, source->value});
    }
    return *this;
}

ZqZeDorParamGroup::~ZqZeDorParamGroup() {
    clearParams();
}

// The deletion must go by the list, not the index: a shadowed entry is still in the list although
// the index no longer points to it.
void ZqZeDorParamGroup::clearParams() {
    for (uint32_t i = 0; i < list_.count(); ++i) {
        delete list_[i];
    }
    index_.removeAll();
    list_.removeAll();
}

uint32_t ZqZeDorParamGroup::getParamCount() const {
    return list_.count();
}

bool ZqZeDorParamGroup::getParamAt(uint32_t index, ZqVariant& key, ZqVariant& value) const {
    value = ZqVariant();
    if (index >= getParamCount()) {
        return false;
    }
    key = list_[index]->key;
    value = list_[index]->value;
    return true;
}

bool ZqZeDorParamGroup::getParam(const ZqVariant& key, ZqVariant& value) const {
    value = ZqVariant();
    ZqString head;
    ZqString rest;
    if (isPathKey(key, head, rest)) {
        return getPathParam(head, rest, value);
    }
    const PARAM* entry = findEntry(key);
    if (entry == nullptr) {
        return false;
    }
    value = entry->value;
    return true;
}

bool ZqZeDorParamGroup::setParam(const ZqVariant& key, const ZqVariant& value, uint32_t create) {
    // The value's type is judged before the lookup, so a refused value neither changes an entry
    // nor adds one. addParam makes no such test.
    const ZqVariantType type = value.type();
    if (type == kVarBuffer ||
        ((type == kVarArray || type == kVarDictionary) && kind_ != kTreeKind)) {
        return false;
    }
    ZqString head;
    ZqString rest;
    if (isPathKey(key, head, rest)) {
        return setPathParam(key, head, rest, value, create);
    }
    PARAM* entry = findEntry(key);
    if (entry != nullptr) {
        entry->value = value;
        return true;
    }
    return create != 0 && addParam(key, value);
}

bool ZqZeDorParamGroup::addParam(const ZqVariant& key, const ZqVariant& value) {
    ZqString head;
    ZqString rest;
    if (isPathKey(key, head, rest)) {
        return addPathParam(head, rest, value);
    }
    return appendEntry(new PARAM{key, value});
}

bool ZqZeDorParamGroup::removeParam(const ZqVariant& key) {
    ZqString head;
    ZqString rest;
    if (isPathKey(key, head, rest)) {
        return removePathParam(head, rest);
    }
    PARAM* entry = findEntry(key);
    if (entry == nullptr) {
        return false;
    }
    removeEntry(entry);
    return true;
}

uint32_t ZqZeDorParamGroup::hashKey(const ZqVariant& key) {
    switch (key.type()) {
        case kVarInt8:
        case kVarInt32:
            return static_cast<uint32_t>(key.toInt32());
        case kVarUInt8:
        case kVarUInt32:
            return key.toUInt32();
        case kVarInt64:
            return static_cast<uint32_t>(static_cast<uint64_t>(key.int64Value()));
        case kVarUInt64: {
            // Folds both halves in: 0x100000002 gives 1 ^ 2 = 3.
            const uint64_t value = key.uint64Value();
            return static_cast<uint32_t>(value >> 32) ^ static_cast<uint32_t>(value);
        }
        case kVarString: {
            // This is 32-bit FNV-1a, with the xor before the multiply. The cast below keeps bytes
            // from 0x80 up from being sign-extended where char is signed; an empty or null text
            // hashes to the offset basis.
            uint32_t hash = kFnvOffsetBasis;
            const ZqString* text = key.string();
            for (const char* p = text != nullptr ? text->text() : ""; *p != '\0'; ++p) {
                hash ^= static_cast<uint8_t>(*p);
                hash *= kFnvPrime;
            }
            return hash;
        }
        default:
            return 0;
    }
}

bool ZqZeDorParamGroup::splitPath(const ZqString& path, ZqString& head, ZqString& tail) {
    const char* text = path.text();
    const uint32_t length = path.length();
    // A "." byte never occurs inside a multi-byte UTF-8 sequence, so a byte scan finds the same
    // separator as a decode would, and it always ends, whatever the bytes are.
    const void* separator = length > 0 ? std::memchr(text, kPathSeparator, length) : nullptr;
    // The parts are built in locals first, so the caller may pass the path itself as head or tail;
    // assigning head directly would then change the bytes still to be read.
    ZqString newHead;
    ZqString newTail;
    if (separator == nullptr) {
        newHead = path;
    } else {
        const char* dot = static_cast<const char*>(separator);
        newHead = stringOf(text, static_cast<size_t>(dot - text));
        newTail = stringOf(dot + 1, static_cast<size_t>(text + length - dot - 1));
    }
    head = newHead;
    tail = newTail;
    return head.length() > 0;
}

bool ZqZeDorParamGroup::parsePathIndex(const ZqString& component, uint32_t& index) {
    const char* text = component.text();
    char* end = nullptr;
    errno = 0;
    // strtol also takes leading blanks and a sign, so "+3" is index 3, while the end test refuses
    // "3x" and an empty component. errno is cleared beforehand because strtol sets it on overflow
    // but does not reset it. The braced limits compile only where long can hold 4294967295.
    const long value = std::strtol(text, &end, 10);
    // A number that does not fit 32 bits is no index; a negative one wraps (-1 is 4294967295).
    if (end == text || *end != '\0' || errno == ERANGE || value > long{UINT32_MAX} ||
        value < long{INT32_MIN}) {
        return false;
    }
    index = static_cast<uint32_t>(value);
    return true;
}

bool ZqZeDorParamGroup::getPathValue(const ZqVariant& node, const ZqString& path,
                                     ZqVariant& value) {
    return getPathValueAt(node, viewOf(path), value, 0);
}

bool ZqZeDorParamGroup::setPathValue(ZqVariant& node, const ZqString& path, const ZqVariant& value,
                                     uint32_t create) {
    return setPathValueAt(node, viewOf(path), value, create, 0);
}

bool ZqZeDorParamGroup::removePathValue(ZqVariant& node, const ZqString& path) {
    return removePathValueAt(node, viewOf(path), 0);
}

bool ZqZeDorParamGroup::isPathKey(const ZqVariant& key, ZqString& head, ZqString& rest) const {
    if (kind_ != kTreeKind || key.type() != kVarString || key.string() == nullptr) {
        return false;
    }
    const ZqString& text = *key.string();
    const char* dot = static_cast<const char*>(
        text.length() > 0 ? std::memchr(text.text(), kPathSeparator, text.length()) : nullptr);
    // A leading separator makes ".gain" a plain key. "eq." does count as a path, but with an empty
    // rest that the walkers refuse.
    if (dot == nullptr || dot == text.text()) {
        return false;
    }
    splitPath(text, head, rest);
    return true;
}

ZqZeDorParamGroup::PARAM* ZqZeDorParamGroup::findEntry(const ZqVariant& key) const {
    PARAM* entry = nullptr;
    return index_.find(key, entry) ? entry : nullptr;
}

// Owns the entry from the call on and deletes it on failure, so a caller must not touch it after a
// false result.
bool ZqZeDorParamGroup::appendEntry(PARAM* entry) {
    // The list takes the entry first: when it cannot grow, the index still maps the key to the
    // entry it had, and the group is unchanged.
    if (!list_.append(entry)) {
        delete entry;
        return false;
    }
    // A key that is already present now leads to the new entry; the old one stays in the list,
    // reachable by position only.
    index_.set(entry->key, entry, true);
    return true;
}

void ZqZeDorParamGroup::removeEntry(PARAM* entry) {
    // The entry's own key is read here, so the delete comes last. The list is searched by pointer,
    // since a shadowed entry may carry the same key.
    index_.remove(entry->key);
    for (uint32_t i = 0; i < list_.count(); ++i) {
        if (list_[i] == entry) {
            list_.removeAt(i);
            break;
        }
    }
    delete entry;
}

bool ZqZeDorParamGroup::getPathParam(const ZqString& head, const ZqString& rest,
                                     ZqVariant& value) const {
    const PARAM* entry = findEntry(ZqVariant(head));
    return entry != nullptr && getPathValue(entry->value, rest, value);
}

bool ZqZeDorParamGroup::setPathParam(const ZqVariant& key, const ZqString& head,
                                     const ZqString& rest, const ZqVariant& value,
                                     uint32_t create) {
    PARAM* entry = findEntry(ZqVariant(head));
    // When the existing tree cannot take the path, create leads to a new entry: with "eq" holding
    // 5, setting "eq.gain" to 3 appends a second "eq" holding {gain: 3}, which hides the first.
    if (entry != nullptr && setPathValue(entry->value, rest, value, create)) {
        return true;
    }
    return create != 0 && addParam(key, value);
}

bool ZqZeDorParamGroup::addPathParam(const ZqString& head, const ZqString& rest,
                                     const ZqVariant& value) {
    ZqString first;
    ZqString unused;
    splitPath(rest, first, unused);
    // The tree is built outside the group and appended only when complete, so a path that fails
    // half way leaves the group as it was.
    auto* entry = new PARAM{ZqVariant(head), emptyContainerFor(first)};
    if (!setPathValue(entry->value, rest, value, 1)) {
        delete entry;
        return false;
    }
    return appendEntry(entry);
}

bool ZqZeDorParamGroup::removePathParam(const ZqString& head, const ZqString& rest) {
    PARAM* entry = findEntry(ZqVariant(head));
    if (entry == nullptr || !removePathValue(entry->value, rest)) {
        return false;
    }
    // The entry stays while its container has content. Once the last node is gone the entry goes
    // too, so removing "eq.gain" from {gain: 5} also removes "eq".
    const ZqVariantType type = entry->value.type();
    if ((type == kVarArray || type == kVarDictionary || type == kVarBuffer) &&
        entry->value.count() > 0) {
        return true;
    }
    removeEntry(entry);
    return true;
}
