#pragma once

#include <cstdint>

#include "ZqArray.h"
#include "ZqHashTable.h"
#include "ZqString.h"
#include "ZqVariant.h"

// The parameters of one part of a preset (its global parameters, one processing block, or its
// meta record): entries of key and value in append order, with a fixed 31-bucket index from key
// to entry. Groups of kind 6 also hold container values and address nodes inside them by dotted
// path keys. A group takes no lock: whoever uses its preset serialises access.
class ZqZeDorParamGroup {
public:
    // One entry, a heap object owned by the group.
    struct PARAM {
        ZqVariant key;
        ZqVariant value;
    };

    // The kind of a preset whose groups accept container values and dotted path keys.
    static constexpr uint32_t kTreeKind = 6;
    // The kind of every preset the system creates.
    static constexpr uint32_t kDefaultKind = 5;

    explicit ZqZeDorParamGroup(uint32_t kind = kDefaultKind);
    ZqZeDorParamGroup(const ZqZeDorParamGroup& other);
    ZqZeDorParamGroup& operator=(const ZqZeDorParamGroup& other);
    ~ZqZeDorParamGroup();

    uint32_t getKind() const { return kind_; }

    void clearParams();
    uint32_t getParamCount() const;
    // Copies out the entry at a position of the list; value becomes null first.
    bool getParamAt(uint32_t index, ZqVariant& key, ZqVariant& value) const;
    // Copies out the value of the entry the index maps the key to; value becomes null first.
    bool getParam(const ZqVariant& key, ZqVariant& value) const;
    // Replaces the value of a present key in place, or appends the key when create is non-zero.
    // Buffers are refused everywhere, arrays and dictionaries outside kind 6.
    bool setParam(const ZqVariant& key, const ZqVariant& value, uint32_t create);
    // Appends an entry whatever its value; a present key is shadowed, not replaced.
    bool addParam(const ZqVariant& key, const ZqVariant& value);
    bool removeParam(const ZqVariant& key);

    // Hash of a key for the index; keys that compare equal within one tag hash alike.
    static uint32_t hashKey(const ZqVariant& key);

    // Path walkers over trees of arrays and dictionaries; components are separated by ".".
    static bool splitPath(const ZqString& path, ZqString& head, ZqString& tail);
    static bool parsePathIndex(const ZqString& component, uint32_t& index);
    static bool getPathValue(const ZqVariant& node, const ZqString& path, ZqVariant& value);
    static bool setPathValue(ZqVariant& node, const ZqString& path, const ZqVariant& value,
                             uint32_t create);
    static bool removePathValue(ZqVariant& node, const ZqString& path);

    // The largest array a path may grow: a path component such as "-1" wraps to 4294967295,
    // and a tree is never padded with billions of nulls on its behalf.
    static constexpr uint32_t kMaxPathArrayLength = 65536;

private:
    bool isPathKey(const ZqVariant& key, ZqString& head, ZqString& rest) const;
    PARAM* findEntry(const ZqVariant& key) const;
    bool appendEntry(PARAM* entry);
    void removeEntry(PARAM* entry);

    bool getPathParam(const ZqString& head, const ZqString& rest, ZqVariant& value) const;
    bool setPathParam(const ZqVariant& key, const ZqString& head, const ZqString& rest,
                      const ZqVariant& value, uint32_t create);
    bool addPathParam(const ZqString& head, const ZqString& rest, const ZqVariant& value);
    bool removePathParam(const ZqString& head, const ZqString& rest);

    uint32_t kind_;
    ZqArray<PARAM*> list_;
    ZqHashTable<ZqVariant, PARAM*> index_;
};
