/*
 * Expands the vocabulary list into a constant table and answers reads in two ways: by position,
 * and by accessor name through a binary search over sorted indices. Both end in the same array of
 * strings, so a lookup by name yields the address of the very string that the accessor returns.
 */
#include "EngineInterfaceParamIDs.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// The rows put the area first, while Entry takes it last, so the macro reorders them.
constexpr std::array<EngineInterfaceParamIDs::Entry, EngineInterfaceParamIDs::count> kEntries{{
#define ZQ_PARAM_ID_ENTRY(area, accessor, value) {#accessor, value, area},
    ZQ_ENGINE_INTERFACE_PARAM_IDS(ZQ_PARAM_ID_ENTRY)
#undef ZQ_PARAM_ID_ENTRY
}};

// The strings are made once, on the first read of any accessor; function-local statics make that
// first read safe from several threads at once.
const std::array<std::string, EngineInterfaceParamIDs::count>& values() {
    static const auto strings = [] {
        std::array<std::string, EngineInterfaceParamIDs::count> made;
        for (std::size_t i = 0; i < kEntries.size(); ++i) made[i] = std::string(kEntries[i].value);
        return made;
    }();
    return strings;
}

// Entry indices sorted by accessor name, for the lookup by name.
const std::vector<std::size_t>& byAccessor() {
    static const auto order = [] {
        std::vector<std::size_t> indices(kEntries.size());
        for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
        std::sort(indices.begin(), indices.end(), [](std::size_t a, std::size_t b) {
            return kEntries[a].accessor < kEntries[b].accessor;
        });
        return indices;
    }();
    return order;
}

}  // namespace

const std::string& EngineInterfaceParamIDs::valueAt(Index index) {
    // No bounds check: the index must be a row's enumerator, not count.
    return values()[static_cast<std::size_t>(index)];
}

std::span<const EngineInterfaceParamIDs::Entry> EngineInterfaceParamIDs::entries() {
    return kEntries;
}

const std::string* EngineInterfaceParamIDs::valueForAccessor(std::string_view accessor) {
    const auto& order = byAccessor();
    auto it = std::lower_bound(order.begin(), order.end(), accessor,
                               [](std::size_t index, std::string_view name) {
                                   return kEntries[index].accessor < name;
                               });
    // lower_bound stops at the first name not below the one sought, so an unknown name can land on
    // its neighbour; only equality proves a match.
    if (it == order.end() || kEntries[*it].accessor != accessor) return nullptr;
    return &values()[*it];
}
