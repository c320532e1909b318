#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "ZqException.h"
#include "ZqSmallBlocks.h"

// The sequence container of the core: elements live in one malloc'ed block between a start and
// an end position, so removal at either end moves nothing, and the block grows by a fixed step.
// Pointer elements are not owned. No locking inside; owners lock around shared arrays.
template <typename T>
class ZqArray : public ZqSmallBlockObject {
public:
    // A grow-by or capacity of 0 counts as 1. Throws kZqExceptionNoStorage when the block
    // cannot be had.
    ZqArray(uint32_t growBy, uint32_t initialCapacity);
    // Copies have the source's grow-by, capacity and positions, and copies of its elements.
    ZqArray(const ZqArray& other);
    ZqArray& operator=(const ZqArray& other) {
        assign(other);
        return *this;
    }
    virtual ~ZqArray();

    uint32_t count() const { return end_ - start_; }
    uint32_t capacity() const { return capacity_; }
    uint32_t growBy() const { return growBy_; }
    // Positions in the block of the first element and of the place after the last one.
    uint32_t startPosition() const { return start_; }
    uint32_t endPosition() const { return end_; }

    // Throws kZqExceptionOutOfRange for an index at or past the count, kZqExceptionNoStorage
    // when the array has no block at all.
    T& operator[](uint32_t index) { return *checkedSlot(index); }
    const T& operator[](uint32_t index) const {
        return *const_cast<ZqArray*>(this)->checkedSlot(index);
    }

    // Adds a copy at the end; false (array unchanged) when there is no block or it cannot grow.
    bool append(const T& value);
    // False when there is no block or the index is not below the count.
    bool removeAt(uint32_t index);
    // Destroys every element; the block stays allocated.
    void removeAll();
    // Adds grow-by places to the block; false (array unchanged) when that fails.
    bool grow();
    // Makes the block hold at least `places` elements in one reallocation, for an owner that
    // knows how many are coming; the grow-by stays. False (array unchanged) when that fails.
    bool reserve(uint32_t places);
    // Makes this array a copy of other; throws kZqExceptionNoStorage when the block cannot be
    // had (the array is then empty and without a block).
    void assign(const ZqArray& other);

private:
    // Plain bytes may be moved with realloc and memmove; other types are moved one by one so
    // that no object that refers to its own address is ever copied bitwise.
    static constexpr bool kBitwise = std::is_trivially_copyable_v<T>;
    static_assert(alignof(T) <= alignof(std::max_align_t), "malloc cannot align this element");

    static T* allocateBlock(uint32_t places);
    // Reallocates the block to `places` elements, at least the capacity, keeping the elements.
    bool resizeBlock(uint32_t places);
    T* checkedSlot(uint32_t index);
    bool ownsAddress(const T* address) const;
    template <typename U>
    bool place(U&& value);
    // Moves the elements of positions first .. last - 1 by one place towards the front (-1) or
    // the back (+1); the place they move into is free.
    void shiftOne(uint32_t first, uint32_t last, int direction);
    void freeBlock();

    uint32_t growBy_;
    T* storage_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t start_ = 0;
    uint32_t end_ = 0;
};

template <typename T>
ZqArray<T>::ZqArray(uint32_t growBy, uint32_t initialCapacity) : growBy_(growBy ? growBy : 1) {
    const uint32_t places = initialCapacity ? initialCapacity : 1;
    storage_ = allocateBlock(places);
    if (storage_ == nullptr) {
        throw kZqExceptionNoStorage;
    }
    capacity_ = places;
}

template <typename T>
ZqArray<T>::ZqArray(const ZqArray& other) : growBy_(other.growBy_) {
    assign(other);
}

template <typename T>
ZqArray<T>::~ZqArray() {
    removeAll();
    freeBlock();
}

template <typename T>
T* ZqArray<T>::allocateBlock(uint32_t places) {
    if (places == 0 || places > std::numeric_limits<size_t>::max() / sizeof(T)) {
        return nullptr;
    }
    return static_cast<T*>(ZqSmallBlocks::allocate(size_t{places} * sizeof(T)));
}

template <typename T>
T* ZqArray<T>::checkedSlot(uint32_t index) {
    if (storage_ == nullptr) {
        throw kZqExceptionNoStorage;
    }
    if (index >= count()) {
        throw kZqExceptionOutOfRange;
    }
    return storage_ + start_ + index;
}

template <typename T>
bool ZqArray<T>::ownsAddress(const T* address) const {
    std::less<const T*> before;
    return storage_ != nullptr && !before(address, storage_) &&
           before(address, storage_ + capacity_);
}

template <typename T>
bool ZqArray<T>::append(const T& value) {
    if (storage_ == nullptr) {
        return false;
    }
    // An element of this array would move (or its block be freed) while making room, so it
    // is copied out first.
    if (ownsAddress(&value)) {
        T copy(value);
        return place(std::move(copy));
    }
    return place(value);
}

template <typename T>
template <typename U>
bool ZqArray<T>::place(U&& value) {
    if (end_ == capacity_) {
        if (start_ > 0) {
            // A queue that takes from the front reuses the freed place instead of growing.
            shiftOne(start_, end_, -1);
            start_ -= 1;
            end_ -= 1;
        } else if (!grow()) {
            return false;
        }
    }
    new (storage_ + end_) T(std::forward<U>(value));
    end_ += 1;
    return true;
}

template <typename T>
bool ZqArray<T>::removeAt(uint32_t index) {
    if (storage_ == nullptr || index >= count()) {
        return false;
    }
    const uint32_t p = start_ + index;
    storage_[p].~T();
    if (p == end_ - 1) {
        end_ = p;
    } else if (p == start_) {
        start_ = p + 1;
    } else if (p - start_ >= end_ - p) {
        // Fewer elements after the gap: they close it and the end comes forward.
        shiftOne(p + 1, end_, -1);
        end_ -= 1;
    } else {
        shiftOne(start_, p, +1);
        start_ += 1;
    }
    return true;
}

template <typename T>
void ZqArray<T>::removeAll() {
    if constexpr (!std::is_trivially_destructible_v<T>) {
        for (uint32_t position = start_; position < end_; ++position) {
            storage_[position].~T();
        }
    }
    start_ = 0;
    end_ = 0;
}

template <typename T>
bool ZqArray<T>::grow() {
    if (storage_ == nullptr || capacity_ > std::numeric_limits<uint32_t>::max() - growBy_) {
        return false;
    }
    return resizeBlock(capacity_ + growBy_);
}

template <typename T>
bool ZqArray<T>::reserve(uint32_t places) {
    if (storage_ == nullptr) {
        return false;
    }
    return places <= capacity_ || resizeBlock(places);
}

template <typename T>
bool ZqArray<T>::resizeBlock(uint32_t places) {
    if (places > std::numeric_limits<size_t>::max() / sizeof(T)) {
        return false;
    }
    if constexpr (kBitwise) {
        void* grown = ZqSmallBlocks::resize(storage_, size_t{capacity_} * sizeof(T),
                                            size_t{places} * sizeof(T));
        if (grown == nullptr) {
            return false;
        }
        storage_ = static_cast<T*>(grown);
    } else {
        T* grown = allocateBlock(places);
        if (grown == nullptr) {
            return false;
        }
        for (uint32_t position = start_; position < end_; ++position) {
            new (grown + position) T(std::move(storage_[position]));
            storage_[position].~T();
        }
        ZqSmallBlocks::release(storage_, size_t{capacity_} * sizeof(T));
        storage_ = grown;
    }
    capacity_ = places;
    return true;
}

template <typename T>
void ZqArray<T>::shiftOne(uint32_t first, uint32_t last, int direction) {
    if (first >= last) {
        return;
    }
    if constexpr (kBitwise) {
        std::memmove(static_cast<void*>(storage_ + first + direction),
                     static_cast<const void*>(storage_ + first), size_t{last - first} * sizeof(T));
    } else if (direction < 0) {
        for (uint32_t position = first; position < last; ++position) {
            new (storage_ + position - 1) T(std::move(storage_[position]));
            storage_[position].~T();
        }
    } else {
        for (uint32_t position = last; position-- > first;) {
            new (storage_ + position + 1) T(std::move(storage_[position]));
            storage_[position].~T();
        }
    }
}

template <typename T>
void ZqArray<T>::freeBlock() {
    ZqSmallBlocks::release(storage_, size_t{capacity_} * sizeof(T));
    storage_ = nullptr;
    capacity_ = 0;
}

template <typename T>
void ZqArray<T>::assign(const ZqArray& other) {
    if (&other == this) {
        return;
    }
    removeAll();
    freeBlock();
    growBy_ = other.growBy_;
    if (other.storage_ == nullptr) {
        return;
    }
    storage_ = allocateBlock(other.capacity_);
    if (storage_ == nullptr) {
        throw kZqExceptionNoStorage;
    }
    capacity_ = other.capacity_;
    start_ = other.start_;
    end_ = other.start_;
    // The end follows each constructed element, so a copy that throws leaves a valid array.
    for (uint32_t position = other.start_; position < other.end_; ++position) {
        new (storage_ + position) T(other.storage_[position]);
        end_ = position + 1;
    }
}
