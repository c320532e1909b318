#pragma once

// A singly linked LIFO stack: nested chunk offsets and parser states. Values are held by value.
// No locking inside.

#include <cstdint>
#include <new>

#include "ZqException.h"

template <class T>
class ZqStack {
public:
    ZqStack() = default;
    ZqStack(const ZqStack& other) { copyFrom(other); }
    ZqStack& operator=(const ZqStack& other) {
        if (&other != this) {
            clear();
            copyFrom(other);
        }
        return *this;
    }
    virtual ~ZqStack() { clear(); }

    uint32_t count() const { return count_; }

    void push(const T& value) {
        Node* node = new (std::nothrow) Node{value, top_};
        if (node == nullptr) {
            throw kZqExceptionNoStorage;
        }
        top_ = node;
        ++count_;
    }

    // Writes the top value out and keeps it; false for an empty stack.
    bool peek(T& value) const {
        if (top_ == nullptr) {
            return false;
        }
        value = top_->value;
        return true;
    }

    // Writes the top value out and drops it; false for an empty stack.
    bool pop(T& value) {
        if (count_ == 0 || top_ == nullptr) {
            return false;
        }
        Node* node = top_;
        value = node->value;
        top_ = node->next;
        delete node;
        --count_;
        return true;
    }

private:
    struct Node {
        T value;
        Node* next;
    };

    void clear() {
        while (top_ != nullptr) {
            Node* next = top_->next;
            delete top_;
            top_ = next;
        }
        count_ = 0;
    }

    // Copies the other's chain from top to bottom, so the copy pops the same values in the same
    // order.
    void copyFrom(const ZqStack& other) {
        Node** link = &top_;
        for (const Node* node = other.top_; node != nullptr; node = node->next) {
            Node* copy = new (std::nothrow) Node{node->value, nullptr};
            if (copy == nullptr) {
                throw kZqExceptionNoStorage;
            }
            *link = copy;
            link = &copy->next;
            ++count_;
        }
    }

    Node* top_ = nullptr;
    uint32_t count_ = 0;
};
