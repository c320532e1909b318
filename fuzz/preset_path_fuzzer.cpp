// Dotted preset paths (zedor/ZqZeDorParamGroup.h): keys such as "amp.0.gain" of presets of the
// tree kind, read from preset files, that address nodes inside arrays and dictionaries.
//
// The input is lines of one operation letter and a path: s (set, creating), u (set without
// creating), g (get), r (remove) on one tree, and S, G, R, A (set, get, remove, add) on a group
// of the tree kind. Properties: every operation answers, hands out and leaves what a model of the
// path rules says (a tree of nulls, values, arrays and dictionaries of its own, and for the group
// its entries in order and the entry its index finds for each key: a get past an array's end, an
// index one past it, a member set again, an entry emptied by a removal); the group's splitter
// takes exactly a path with a head; a set that succeeds is read back by a get of the same path; a
// remove that succeeds leaves nothing but null there; no set makes an array longer than 65536
// places; an index component is exactly a number from -2^31 to 2^32 - 1 (a leading minus
// wraps); a path costs memory in proportion to its length and to the
// array places it pads, and a get also what it hands out: a copy of the node the path names,
// which costs at most what the tree's sets have allocated so far; a path of names alone (letters)
// is set, read and removed on a tree of its own exactly when it has at most 513 components (the
// walkers' depths 0 to 512); a path with an empty component (first, or between two
// separators) is neither set nor read.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "ZqVariant.h"
#include "ZqZeDorParamGroup.h"

namespace {

constexpr uint64_t kAllocationPerByte = 256;
constexpr uint64_t kAllocationPerPaddedPlace = 64;
constexpr uint64_t kAllocationFloor = 16 * 1024;
constexpr size_t kMaxLines = 64;
// The array places the models may have made while the whole tree and group are compared after
// every line (beyond it, at the end only).
constexpr uint64_t kPlacesComparedEachLine = 4096;

// The components the walkers take: depths 0 to 512.
constexpr size_t kMostComponents = 513;

// A model of the trees the paths address, apart from the variant: null, a line's counter value,
// an array of places or a dictionary of names in no order.
struct PathNode {
    enum Kind { kNull, kValue, kArray, kDictionary };
    Kind kind = kNull;
    int32_t value = 0;
    std::vector<PathNode> places;
    // A dictionary's names and, at the same positions, their nodes.
    std::vector<std::string> names;
    std::vector<PathNode> members;
};

PathNode valueNode(int32_t value) {
    PathNode node;
    node.kind = PathNode::kValue;
    node.value = value;
    return node;
}

// What the path rules allow an index component to be: the whole text a decimal number (as the C
// library reads one) from -2^31 to 2^32 - 1, a negative one wrapped to its unsigned value.
bool modelIndex(const std::string& component, uint32_t& index) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(component.c_str(), &end, 10);
    if (end == component.c_str() || *end != '\0' || errno != 0 || value < -2147483648LL ||
        value > 4294967295LL) {
        return false;
    }
    index = static_cast<uint32_t>(value);
    return true;
}

// An empty container of the kind a component asks for: an array for an index, else a dictionary.
PathNode containerFor(const std::string& component) {
    uint32_t index = 0;
    PathNode node;
    node.kind = modelIndex(component, index) ? PathNode::kArray : PathNode::kDictionary;
    return node;
}

// The components of a path: the texts between its separators, where one separator at the very
// end adds none ("a." is "a"). An empty one (the empty path, a separator first or two in a row)
// names nothing: a walk that reaches it fails there.
std::vector<std::string> componentsOf(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = path.find('.', start);
        if (dot == std::string::npos) {
            parts.push_back(path.substr(start));
            return parts;
        }
        parts.push_back(path.substr(start, dot - start));
        start = dot + 1;
        if (start == path.size()) {
            return parts;
        }
    }
}

const PathNode* memberOf(const PathNode& node, const std::string& name) {
    for (size_t i = 0; i < node.names.size(); ++i) {
        if (node.names[i] == name) {
            return &node.members[i];
        }
    }
    return nullptr;
}

PathNode* memberOf(PathNode& node, const std::string& name) {
    return const_cast<PathNode*>(memberOf(static_cast<const PathNode&>(node), name));
}

void eraseMember(PathNode& node, const std::string& name) {
    for (size_t i = 0; i < node.names.size(); ++i) {
        if (node.names[i] == name) {
            node.names.erase(node.names.begin() + static_cast<std::ptrdiff_t>(i));
            node.members.erase(node.members.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// A get: each component must be a place within its array (an index) or a member of its
// dictionary, at most 513 of them, none empty.
const PathNode* modelGet(const PathNode& root, const std::vector<std::string>& parts) {
    const PathNode* node = &root;
    for (size_t depth = 0; depth < parts.size(); ++depth) {
        const std::string& part = parts[depth];
        uint32_t index = 0;
        if (depth >= kMostComponents || part.empty()) {
            return nullptr;
        }
        if (node->kind == PathNode::kArray && modelIndex(part, index)) {
            if (index >= node->places.size()) {
                return nullptr;
            }
            node = &node->places[index];
        } else if (node->kind == PathNode::kDictionary) {
            node = memberOf(*node, part);
            if (node == nullptr) {
                return nullptr;
            }
        } else {
            return nullptr;
        }
    }
    return node;
}

// A set, with what it leaves behind when it fails on the way: a null place it reaches becomes
// the container its component asks for; with create, an index past an array's end (below the
// bound) pads it with nulls and a missing name is added, each holding the container the next
// component asks for (none when that one is empty). The arrays' new places are counted.
bool modelSet(PathNode& root, const std::vector<std::string>& parts, int32_t value, bool create,
              uint64_t& placesMade) {
    PathNode* node = &root;
    for (size_t depth = 0; depth < parts.size(); ++depth) {
        const std::string& part = parts[depth];
        if (depth >= kMostComponents || part.empty()) {
            return false;
        }
        const bool last = depth + 1 == parts.size();
        uint32_t index = 0;
        const bool isIndex = modelIndex(part, index);
        if (node->kind == PathNode::kNull) {
            node->kind = isIndex ? PathNode::kArray : PathNode::kDictionary;
        }
        if (isIndex && node->kind == PathNode::kArray) {
            std::vector<PathNode>& places = node->places;
            if (index < places.size()) {
                node = &places[index];
            } else if (!create || index >= ZqZeDorParamGroup::kMaxPathArrayLength) {
                return false;
            } else {
                placesMade += index + 1 - places.size();
                places.resize(index);
                if (!last && parts[depth + 1].empty()) {
                    return false;
                }
                places.push_back(last ? valueNode(value) : containerFor(parts[depth + 1]));
                if (last) {
                    return true;
                }
                node = &places.back();
                continue;
            }
        } else if (node->kind == PathNode::kDictionary) {
            if (PathNode* member = memberOf(*node, part)) {
                node = member;
            } else if (!create || (!last && parts[depth + 1].empty())) {
                return false;
            } else {
                node->names.push_back(part);
                node->members.push_back(last ? valueNode(value) : containerFor(parts[depth + 1]));
                if (last) {
                    return true;
                }
                node = &node->members.back();
                continue;
            }
        } else {
            return false;
        }
        if (last) {
            *node = valueNode(value);
            return true;
        }
    }
    return false;
}

// A container left with nothing in it (a value or null cannot be below a removal that took).
bool emptied(const PathNode& node) {
    return node.kind == PathNode::kArray       ? node.places.empty()
           : node.kind == PathNode::kDictionary ? node.members.empty()
                                            : true;
}

// A remove: a place named last becomes null, a member named last goes; a container emptied by a
// removal below it goes the same way; an array the walk passed through loses its trailing nulls,
// even when the removal below failed.
bool modelRemove(PathNode& node, const std::vector<std::string>& parts, size_t depth) {
    const std::string& part = parts[depth];
    if (depth >= kMostComponents || part.empty()) {
        return false;
    }
    const bool last = depth + 1 == parts.size();
    uint32_t index = 0;
    if (node.kind == PathNode::kArray && modelIndex(part, index)) {
        if (index >= node.places.size()) {
            return false;
        }
        PathNode& place = node.places[index];
        bool removed = true;
        if (last) {
            place = PathNode();
        } else {
            removed = modelRemove(place, parts, depth + 1);
            if (removed && emptied(place)) {
                place = PathNode();
            }
        }
        while (!node.places.empty() && node.places.back().kind == PathNode::kNull) {
            node.places.pop_back();
        }
        return removed;
    }
    if (node.kind == PathNode::kDictionary) {
        PathNode* member = memberOf(node, part);
        if (member == nullptr) {
            return false;
        }
        if (!last) {
            if (!modelRemove(*member, parts, depth + 1)) {
                return false;
            }
            if (!emptied(*member)) {
                return true;
            }
        }
        eraseMember(node, part);
        return true;
    }
    return false;
}

// Whether a variant holds exactly what a model node says; where names the first difference.
bool sameAsModel(const ZqVariant& actual, const PathNode& model, std::string& where) {
    switch (model.kind) {
        case PathNode::kNull:
            if (actual.isNull()) {
                return true;
            }
            where = "null expected";
            return false;
        case PathNode::kValue:
            if (actual.type() == kVarInt32 && actual.toInt32() == model.value) {
                return true;
            }
            where = "the value " + std::to_string(model.value) + " expected";
            return false;
        case PathNode::kArray: {
            const ZqVariant::Array* array = actual.type() == kVarArray ? actual.array() : nullptr;
            if (array == nullptr || array->count() != model.places.size()) {
                where = "an array of " + std::to_string(model.places.size()) + " places expected" +
                        (array != nullptr ? ", " + std::to_string(array->count()) + " found" : "");
                return false;
            }
            for (uint32_t i = 0; i < array->count(); ++i) {
                if (!sameAsModel((*array)[i], model.places[i], where)) {
                    where = std::to_string(i) + "." + where;
                    return false;
                }
            }
            return true;
        }
        case PathNode::kDictionary: {
            const ZqVariant::Dictionary* dictionary =
                actual.type() == kVarDictionary ? actual.dictionary() : nullptr;
            if (dictionary == nullptr || dictionary->count() != model.members.size()) {
                where = "a dictionary of " + std::to_string(model.members.size()) +
                        " members expected" +
                        (dictionary != nullptr ? ", " + std::to_string(dictionary->count()) + " found"
                                               : "");
                return false;
            }
            for (size_t i = 0; i < model.names.size(); ++i) {
                const std::string& name = model.names[i];
                const PathNode& member = model.members[i];
                const auto* found = dictionary->findNode(ZqVariant(ZqString(name.c_str())));
                if (found == nullptr) {
                    where = name.substr(0, 32) + " missing";
                    return false;
                }
                if (!sameAsModel(found->value, member, where)) {
                    where = name.substr(0, 32) + "." + where;
                    return false;
                }
            }
            return true;
        }
    }
    return false;
}

// A model of a group of the tree kind: its entries in the order they were appended, and for
// each key the entry its index finds (the last one appended; none after that one is removed,
// though an earlier one it shadowed stays in the list). A key with a separator after its first
// byte is a path: its head names the entry, the rest a path inside the entry's value.
struct GroupModel {
    struct Entry {
        uint64_t id;
        std::string key;
        PathNode value;
    };
    std::vector<Entry> entries;
    std::vector<std::pair<std::string, uint64_t>> index;
    uint64_t nextId = 0;
    uint64_t placesMade = 0;

    Entry* find(const std::string& key) {
        for (const auto& [name, id] : index) {
            if (name == key) {
                for (Entry& entry : entries) {
                    if (entry.id == id) {
                        return &entry;
                    }
                }
            }
        }
        return nullptr;
    }

    void append(const std::string& key, PathNode value) {
        const uint64_t id = nextId++;
        entries.push_back(Entry{id, key, std::move(value)});
        for (auto& slot : index) {
            if (slot.first == key) {
                slot.second = id;
                return;
            }
        }
        index.emplace_back(key, id);
    }

    void drop(Entry* entry) {
        const std::string key = entry->key;
        for (auto it = index.begin(); it != index.end(); ++it) {
            if (it->first == key) {
                index.erase(it);
                break;
            }
        }
        entries.erase(entries.begin() + (entry - entries.data()));
    }

    static bool isPath(const std::string& key, std::string& head, std::string& rest) {
        const size_t dot = key.find('.');
        if (dot == std::string::npos || dot == 0) {
            return false;
        }
        head = key.substr(0, dot);
        rest = key.substr(dot + 1);
        return true;
    }

    // A path added as a new entry: a tree of its own, set with create.
    bool addPath(const std::string& head, const std::string& rest, int32_t value) {
        PathNode fresh;
        if (!modelSet(fresh, componentsOf(rest), value, true, placesMade)) {
            return false;
        }
        append(head, std::move(fresh));
        return true;
    }

    bool set(const std::string& key, int32_t value) {
        std::string head;
        std::string rest;
        if (isPath(key, head, rest)) {
            Entry* entry = find(head);
            if (entry != nullptr &&
                modelSet(entry->value, componentsOf(rest), value, true, placesMade)) {
                return true;
            }
            return addPath(head, rest, value);
        }
        if (Entry* entry = find(key)) {
            entry->value = valueNode(value);
        } else {
            append(key, valueNode(value));
        }
        return true;
    }

    bool add(const std::string& key, int32_t value) {
        std::string head;
        std::string rest;
        if (isPath(key, head, rest)) {
            return addPath(head, rest, value);
        }
        append(key, valueNode(value));
        return true;
    }

    const PathNode* get(const std::string& key) {
        std::string head;
        std::string rest;
        if (isPath(key, head, rest)) {
            const Entry* entry = find(head);
            return entry != nullptr ? modelGet(entry->value, componentsOf(rest)) : nullptr;
        }
        const Entry* entry = find(key);
        return entry != nullptr ? &entry->value : nullptr;
    }

    // A path removed inside an entry leaves the entry only while it is a container holding
    // something.
    bool remove(const std::string& key) {
        std::string head;
        std::string rest;
        const bool path = isPath(key, head, rest);
        Entry* entry = find(path ? head : key);
        if (entry == nullptr || (path && !modelRemove(entry->value, componentsOf(rest), 0))) {
            return false;
        }
        if (!path || emptied(entry->value)) {
            drop(entry);
        }
        return true;
    }
};

// The group's list and index against the model: every entry in order with its key and value, and
// what a plain get of each key finds.
void checkGroup(const ZqZeDorParamGroup& group, GroupModel& model, const std::string& after) {
    ZQ_FUZZ_CHECK(group.getParamCount() == model.entries.size(),
                  "after " + after + " the group holds " + std::to_string(group.getParamCount()) +
                      " entries, the model " + std::to_string(model.entries.size()));
    for (uint32_t i = 0; i < group.getParamCount() && i < model.entries.size(); ++i) {
        ZqVariant key;
        ZqVariant value;
        std::string where;
        const GroupModel::Entry& entry = model.entries[i];
        ZQ_FUZZ_CHECK(group.getParamAt(i, key, value) && key.string() != nullptr &&
                          std::string(key.string()->text(), key.string()->length()) == entry.key &&
                          sameAsModel(value, entry.value, where),
                      "after " + after + " the group's entry " + std::to_string(i) +
                          " is not the model's " + entry.key.substr(0, 32) + " (" + where + ")");
    }
    ZqVariant key;
    ZqVariant value;
    ZQ_FUZZ_CHECK(!group.getParamAt(group.getParamCount(), key, value) && value.isNull(),
                  "after " + after + " the group hands out an entry past its last");
    for (const auto& [name, id] : model.index) {
        const PathNode* expected = model.get(name);
        ZqVariant found;
        std::string where;
        ZQ_FUZZ_CHECK(group.getParam(ZqVariant(ZqString(name.c_str())), found) &&
                          expected != nullptr && sameAsModel(found, *expected, where),
                      "after " + after + " the group's get of the key " + name.substr(0, 32) +
                          " is not the model's (" + where + ")");
    }
}

// An index component is taken exactly as the model's rule says.
void checkIndexComponent(const std::string& component) {
    uint32_t index = 0;
    const bool taken = ZqZeDorParamGroup::parsePathIndex(ZqString(component.c_str()), index);
    uint32_t expected = 0;
    const bool fits = modelIndex(component, expected);
    ZQ_FUZZ_CHECK(taken == fits && (!taken || expected == index),
                  "\"" + component + "\" is " +
                      (taken ? "taken for index " + std::to_string(index) : std::string("no index")));
}

// The array places a path may pad: the sum of its index components below the bound.
uint64_t paddedPlaces(const std::string& path) {
    uint64_t places = 0;
    size_t start = 0;
    while (start <= path.size()) {
        size_t dot = path.find('.', start);
        if (dot == std::string::npos) {
            dot = path.size();
        }
        const std::string component = path.substr(start, dot - start);
        checkIndexComponent(component);
        uint32_t index = 0;
        if (ZqZeDorParamGroup::parsePathIndex(ZqString(component.c_str()), index) &&
            index < ZqZeDorParamGroup::kMaxPathArrayLength) {
            places += index + 1;
        }
        start = dot + 1;
    }
    return places;
}

// The longest array in a tree.
uint32_t longestArray(const ZqVariant& node) {
    uint32_t longest = 0;
    if (const ZqVariant::Array* array = node.array()) {
        longest = array->count();
        for (uint32_t i = 0; i < array->count(); ++i) {
            longest = std::max(longest, longestArray((*array)[i]));
        }
    } else if (const ZqVariant::Dictionary* dictionary = node.dictionary()) {
        for (auto it = dictionary->begin(); !it.atEnd(); ++it) {
            longest = std::max(longest, longestArray(it.value()));
        }
    }
    return longest;
}

// Whether a path names an index at or past the last place an array may have.
bool reachesTheBound(const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t dot = path.find('.', start);
        if (dot == std::string::npos) {
            dot = path.size();
        }
        uint32_t index = 0;
        if (ZqZeDorParamGroup::parsePathIndex(ZqString(path.substr(start, dot - start).c_str()),
                                              index) &&
            index + uint64_t{1} >= ZqZeDorParamGroup::kMaxPathArrayLength) {
            return true;
        }
        start = dot + 1;
    }
    return false;
}

// The number of components of a path made of letters and dots alone with no empty component,
// else 0.
size_t namesOnly(const std::string& text) {
    size_t components = 1;
    bool empty = true;
    for (char c : text) {
        if (c == '.') {
            if (empty) {
                return 0;
            }
            ++components;
            empty = true;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            empty = false;
        } else {
            return 0;
        }
    }
    return empty ? 0 : components;
}

void checkGetGives(const ZqVariant& tree, const ZqString& path, const ZqVariant& expected) {
    ZqVariant value;
    const bool found = ZqZeDorParamGroup::getPathValue(tree, path, value);
    std::string where;
    ZQ_FUZZ_CHECK(found && zqfuzz::sameVariant(value, expected, zqfuzz::Compare::kExact, &where),
                  std::string("a set of \"") + path.text() + "\" is not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    zqfuzz::ByteReader input(data, size);
    ZqVariant tree;
    ZqZeDorParamGroup group(ZqZeDorParamGroup::kTreeKind);
    PathNode treeModel;
    GroupModel groupModel;
    uint64_t treePlaces = 0;
    int32_t counter = 0;
    // What the sets of the tree and of the group allocated: a get's copy of a node costs no more.
    uint64_t treeBytes = 0;
    uint64_t groupBytes = 0;
    for (size_t line = 0; line < kMaxLines && !input.atEnd(); ++line) {
        const char operation = static_cast<char>(input.byte());
        // The path reaches the walkers as a C string: it ends at its first NUL byte, and the
        // properties below judge the path they were given.
        const std::string whole = input.until('\n');
        const std::string text = whole.substr(0, whole.find('\0'));
        const ZqString path(text.c_str());
        const std::string given(path.text(), path.length());
        const ZqVariant key(path);
        const int32_t number = ++counter;
        const ZqVariant value(number);
        uint64_t allowance = kAllocationPerByte * text.size() +
                             kAllocationPerPaddedPlace * paddedPlaces(text) + kAllocationFloor;
        if (operation == 'g') {
            allowance += treeBytes;
        } else if (operation == 'G') {
            allowance += groupBytes;
        }
        {
            // The group's own splitter: the head up to the first separator, the rest after it,
            // taken exactly when the head is not empty.
            ZqString head;
            ZqString tail;
            const bool split = ZqZeDorParamGroup::splitPath(path, head, tail);
            const size_t dot = given.find('.');
            const std::string modelHead = given.substr(0, dot);
            const std::string modelTail = dot == std::string::npos ? "" : given.substr(dot + 1);
            ZQ_FUZZ_CHECK(split == !modelHead.empty() &&
                              std::string(head.text(), head.length()) == modelHead &&
                              std::string(tail.text(), tail.length()) == modelTail,
                          "the path \"" + given.substr(0, 64) + "\" splits " +
                              (split ? "" : "refused ") + "as \"" +
                              std::string(head.text(), head.length()).substr(0, 32) + "\"");
        }
        if (operation == 's' &&
            (text.empty() || text.front() == '.' || text.find("..") != std::string::npos)) {
            // An empty component names nothing: such a path is neither set nor read (a single
            // separator at the end is no component: "a." is "a").
            ZqVariant fresh;
            ZqVariant back;
            ZQ_FUZZ_CHECK(!ZqZeDorParamGroup::setPathValue(fresh, path, value, true) &&
                              !ZqZeDorParamGroup::getPathValue(fresh, path, back),
                          "the path \"" + text.substr(0, 64) + "\" with an empty component was set");
        }
        if (operation == 's') {
            if (const size_t components = namesOnly(text)) {
                // Outside the allocation meter: a tree of its own, with nothing in the way.
                ZqVariant fresh;
                const bool set = ZqZeDorParamGroup::setPathValue(fresh, path, value, true);
                ZqVariant back;
                ZQ_FUZZ_CHECK(set == (components <= kMostComponents),
                              "a path of " + std::to_string(components) + " names was " +
                                  (set ? "set" : "not set"));
                ZQ_FUZZ_CHECK(!set || (ZqZeDorParamGroup::getPathValue(fresh, path, back) &&
                                       ZqZeDorParamGroup::removePathValue(fresh, path)),
                              "a path of " + std::to_string(components) +
                                  " names set is not read or removed");
            }
        }
        bool done = false;
        ZqVariant found;
        {
            zqfuzz::AllocationMeter meter;
            switch (operation) {
                case 's':
                case 'u':
                    done = ZqZeDorParamGroup::setPathValue(tree, path, value, operation == 's');
                    if (done) {
                        checkGetGives(tree, path, value);
                        // No set pads an array past its bound (checked where a path reaches it).
                        ZQ_FUZZ_CHECK(
                            !reachesTheBound(text) ||
                                longestArray(tree) <= ZqZeDorParamGroup::kMaxPathArrayLength,
                            "a set of \"" + text.substr(0, 64) + "\" made an array of " +
                                std::to_string(longestArray(tree)) + " places");
                    }
                    break;
                case 'g':
                    done = ZqZeDorParamGroup::getPathValue(tree, path, found);
                    break;
                case 'r':
                    done = ZqZeDorParamGroup::removePathValue(tree, path);
                    if (done) {
                        ZqVariant left;
                        ZQ_FUZZ_CHECK(
                            !ZqZeDorParamGroup::getPathValue(tree, path, left) || left.isNull(),
                            "a removed path still holds a value");
                    }
                    break;
                case 'S':
                    done = group.setParam(key, value, 1);
                    break;
                case 'G':
                    done = group.getParam(key, found);
                    break;
                case 'R':
                    done = group.removeParam(key);
                    break;
                case 'A':
                    done = group.addParam(key, value);
                    break;
                default:
                    break;
            }
            ZQ_FUZZ_CHECK(meter.bytes() <= allowance,
                          "the path \"" + text.substr(0, 64) + "\" (" +
                              std::to_string(text.size()) + " bytes) allocated " +
                              std::to_string(meter.bytes()));
            if (operation == 's' || operation == 'u') {
                treeBytes += meter.bytes();
            } else if (operation == 'S' || operation == 'A') {
                groupBytes += meter.bytes();
            }
        }

        // The same operation on the models, and what it must have answered and left.
        const std::vector<std::string> parts = componentsOf(given);
        bool known = true;
        bool expected = false;
        const PathNode* expectedFound = nullptr;
        switch (operation) {
            case 's':
            case 'u':
                expected = modelSet(treeModel, parts, number, operation == 's', treePlaces);
                break;
            case 'g':
                expectedFound = modelGet(treeModel, parts);
                expected = expectedFound != nullptr;
                break;
            case 'r':
                expected = modelRemove(treeModel, parts, 0);
                break;
            case 'S':
                expected = groupModel.set(given, number);
                break;
            case 'G':
                expectedFound = groupModel.get(given);
                expected = expectedFound != nullptr;
                break;
            case 'R':
                expected = groupModel.remove(given);
                break;
            case 'A':
                expected = groupModel.add(given, number);
                break;
            default:
                known = false;
                break;
        }
        const std::string after = std::string(1, operation) + " \"" + given.substr(0, 64) + "\"";
        std::string where;
        ZQ_FUZZ_CHECK(!known || done == expected, after + (done ? " succeeded" : " failed") +
                                            " where the model's " +
                                            (expected ? "succeeds" : "fails"));
        ZQ_FUZZ_CHECK(!known || !done || expectedFound == nullptr ||
                          sameAsModel(found, *expectedFound, where),
                      after + " hands out what the model does not (" + where + ")");
        // The whole tree and group after each operation while they are small, and at the end.
        const bool last = line + 1 == kMaxLines || input.atEnd();
        if (last || treePlaces + groupModel.placesMade <= kPlacesComparedEachLine) {
            ZQ_FUZZ_CHECK(sameAsModel(tree, treeModel, where),
                          "after " + after + " the tree is not the model's (" + where + ")");
            checkGroup(group, groupModel, after);
        }
    }
    return 0;
}
