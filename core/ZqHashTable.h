#pragma once

// A chained hash table with a fixed number of buckets and an owner-supplied hash function, for
// name-keyed and variant-keyed lookup tables. Keys are owned copies; values (pointers in every
// table of the system) are not owned. No locking inside: owners lock around shared tables.

#include <cstdint>
#include <new>

#include "ZqDictionary.h"
#include "ZqException.h"
#include "ZqString.h"

// 32-bit FNV-1a over the bytes of a NUL-terminated text: the hash of the string-keyed tables.
inline uint32_t ZqHashFNV1a(const char* text) {
    constexpr uint32_t kOffsetBasis = 0x811C9DC5u;
    constexpr uint32_t kPrime = 16777619u;
    uint32_t hash = kOffsetBasis;
    if (text != nullptr) {
        for (const unsigned char* byte = reinterpret_cast<const unsigned char*>(text); *byte != 0;
             ++byte) {
            hash ^= *byte;
            hash *= kPrime;
        }
    }
    return hash;
}

// The hash function of string-keyed tables.
inline uint32_t ZqHashString(const ZqString& key) {
    return ZqHashFNV1a(key.text());
}

template <class K, class V>
class ZqHashTable {
public:
    using HashFunction = uint32_t (*)(const K& key);

    // The system's tables use 31 buckets. Without a hash function every key goes to bucket 0.
    explicit ZqHashTable(uint32_t bucketCount = 31, HashFunction hash = nullptr)
        : bucketCount_(bucketCount == 0 ? 1 : bucketCount), hash_(hash) {
        buckets_ = new (std::nothrow) Node*[bucketCount_]();
        if (buckets_ == nullptr) {
            throw kZqExceptionNoStorage;
        }
    }
    ZqHashTable(const ZqHashTable&) = delete;
    ZqHashTable& operator=(const ZqHashTable&) = delete;
    virtual ~ZqHashTable() {
        removeAll();
        delete[] buckets_;
    }

    uint32_t bucketCount() const { return bucketCount_; }

    // Replaces the value of an equal key; otherwise, when insert is set, puts a new node at the
    // front of the key's bucket. False only when the key is absent and insert is not set.
    bool set(const K& key, const V& value, bool insert) {
        Node** bucket = &buckets_[bucketOf(key)];
        for (Node* node = *bucket; node != nullptr; node = node->next) {
            if (ZqKeyOrder<K>::equal(node->key, key)) {
                node->value = value;
                return true;
            }
        }
        if (!insert) {
            return false;
        }
        Node* node = new (std::nothrow) Node{key, value, *bucket};
        if (node == nullptr) {
            throw kZqExceptionNoStorage;
        }
        *bucket = node;
        return true;
    }

    bool find(const K& key, V& value) const {
        for (Node* node = buckets_[bucketOf(key)]; node != nullptr; node = node->next) {
            if (ZqKeyOrder<K>::equal(node->key, key)) {
                value = node->value;
                return true;
            }
        }
        return false;
    }

    // Finds a key through a hash that the caller computed from another form of the key (the
    // same hash function's value) and a test of each candidate key against that form, so a
    // caller holding a key as plain text builds no K and allocates nothing.
    // The stored key goes to storedKey when it is not null; it stays valid until the entry is
    // removed.
    template <class Matches>
    bool findMatching(uint32_t hash, const Matches& matches, V& value,
                      const K** storedKey = nullptr) const {
        for (Node* node = buckets_[bucketOfHash(hash)]; node != nullptr; node = node->next) {
            if (matches(node->key)) {
                value = node->value;
                if (storedKey != nullptr) {
                    *storedKey = &node->key;
                }
                return true;
            }
        }
        return false;
    }

    bool remove(const K& key) {
        for (Node** link = &buckets_[bucketOf(key)]; *link != nullptr; link = &(*link)->next) {
            Node* node = *link;
            if (ZqKeyOrder<K>::equal(node->key, key)) {
                *link = node->next;
                delete node;
                return true;
            }
        }
        return false;
    }

    void removeAll() {
        for (uint32_t index = 0; index < bucketCount_; ++index) {
            Node* node = buckets_[index];
            while (node != nullptr) {
                Node* next = node->next;
                delete node;
                node = next;
            }
            buckets_[index] = nullptr;
        }
    }

private:
    struct Node {
        K key;
        V value;
        Node* next;
    };

    uint32_t bucketOf(const K& key) const {
        return hash_ == nullptr ? 0 : hash_(key) % bucketCount_;
    }
    uint32_t bucketOfHash(uint32_t hash) const {
        return hash_ == nullptr ? 0 : hash % bucketCount_;
    }

    Node** buckets_ = nullptr;
    uint32_t bucketCount_;
    HashFunction hash_;
};
