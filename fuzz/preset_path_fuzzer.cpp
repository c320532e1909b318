// Dotted preset paths (zedor/ZqZeDorParamGroup.h): keys such as "amp.0.gain" of presets of the
// tree kind, read from preset files, that address nodes inside arrays and dictionaries.
//
// The input is lines of one operation letter and a path: s (set, creating), u (set without
// creating), g (get), r (remove) on one tree, and S, G, R, A (set, get, remove, add) on a group
// of the tree kind. Properties: a set that succeeds is read back by a get of the same path; a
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

#include "FuzzSupport.h"
#include "ZqVariant.h"
#include "ZqZeDorParamGroup.h"

namespace {

constexpr uint64_t kAllocationPerByte = 256;
constexpr uint64_t kAllocationPerPaddedPlace = 64;
constexpr uint64_t kAllocationFloor = 16 * 1024;
constexpr size_t kMaxLines = 64;

// What the path rules allow an index component to be: the whole text a decimal number (as the C
// library reads one) from -2^31 to 2^32 - 1, a negative one wrapped to its unsigned value.
void checkIndexComponent(const std::string& component) {
    uint32_t index = 0;
    const bool taken = ZqZeDorParamGroup::parsePathIndex(ZqString(component.c_str()), index);
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(component.c_str(), &end, 10);
    const bool number = end != component.c_str() && *end == '\0' && errno == 0;
    const bool fits = number && value >= -2147483648LL && value <= 4294967295LL;
    ZQ_FUZZ_CHECK(taken == fits && (!taken || static_cast<uint32_t>(value) == index),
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

// The components the walkers take: depths 0 to 512.
constexpr size_t kMostComponents = 513;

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
        const ZqVariant key(path);
        const ZqVariant value(++counter);
        uint64_t allowance = kAllocationPerByte * text.size() +
                             kAllocationPerPaddedPlace * paddedPlaces(text) + kAllocationFloor;
        if (operation == 'g') {
            allowance += treeBytes;
        } else if (operation == 'G') {
            allowance += groupBytes;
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
        zqfuzz::AllocationMeter meter;
        switch (operation) {
            case 's':
            case 'u':
                if (ZqZeDorParamGroup::setPathValue(tree, path, value, operation == 's')) {
                    checkGetGives(tree, path, value);
                    // No set pads an array past its bound (checked where a path reaches it).
                    ZQ_FUZZ_CHECK(!reachesTheBound(text) ||
                                      longestArray(tree) <= ZqZeDorParamGroup::kMaxPathArrayLength,
                                  "a set of \"" + text.substr(0, 64) + "\" made an array of " +
                                      std::to_string(longestArray(tree)) + " places");
                }
                break;
            case 'g': {
                ZqVariant found;
                ZqZeDorParamGroup::getPathValue(tree, path, found);
                break;
            }
            case 'r':
                if (ZqZeDorParamGroup::removePathValue(tree, path)) {
                    ZqVariant left;
                    ZQ_FUZZ_CHECK(
                        !ZqZeDorParamGroup::getPathValue(tree, path, left) || left.isNull(),
                        "a removed path still holds a value");
                }
                break;
            case 'S':
                group.setParam(key, value, 1);
                break;
            case 'G': {
                ZqVariant found;
                group.getParam(key, found);
                break;
            }
            case 'R':
                group.removeParam(key);
                break;
            case 'A':
                group.addParam(key, value);
                break;
            default:
                break;
        }
        ZQ_FUZZ_CHECK(meter.bytes() <= allowance,
                      "the path \"" + text.substr(0, 64) + "\" (" + std::to_string(text.size()) +
                          " bytes) allocated " + std::to_string(meter.bytes()));
        if (operation == 's' || operation == 'u') {
            treeBytes += meter.bytes();
        } else if (operation == 'S' || operation == 'A') {
            groupBytes += meter.bytes();
        }
    }
    return 0;
}
