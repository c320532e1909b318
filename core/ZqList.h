#pragma once

// A doubly linked FIFO list: the queue of events, observers, deferred notifications and
// transfer tokens. Values are held by value (pointer values are not owned). No locking inside:
// owners guard shared lists with their own mutex or spin lock.

#include <cstdint>
#include <new>

#include "ZqException.h"

template <class T>
class ZqList {
public:
    struct Node {
        Node* previous = nullptr;
        Node* next = nullptr;
        T value;
    };

    // An iterator is a node pointer; the end is null, and reading its value throws eZqException 3.
    class Iterator {
    public:
        Iterator(Node* node = nullptr) : node_(node) {}
        T& value() const {
            if (node_ == nullptr) {
                throw kZqExceptionEndIterator;
            }
            return node_->value;
        }
        Iterator& operator++() {
            if (node_ != nullptr) {
                node_ = node_->next;
            }
            return *this;
        }
        bool atEnd() const { return node_ == nullptr; }
        bool operator==(const Iterator& other) const { return node_ == other.node_; }

    private:
        friend class ZqList;
        Node* node_;
    };

    ZqList() = default;
    ZqList(const ZqList& other) { appendAllFrom(other); }
    ZqList& operator=(const ZqList& other) {
        if (&other != this) {
            removeAll();
            appendAllFrom(other);
        }
        return *this;
    }
    virtual ~ZqList() { removeAll(); }

    uint32_t count() const { return count_; }
    Iterator begin() const { return Iterator(head_); }
    Iterator end() const { return Iterator(); }
    Iterator last() const { return Iterator(tail_); }

    bool addTail(const T& value) {
        Node* node = makeNode(value);
        node->previous = tail_;
        if (tail_ != nullptr) {
            tail_->next = node;
        } else {
            head_ = node;
        }
        tail_ = node;
        ++count_;
        return true;
    }

    bool addHead(const T& value) {
        Node* node = makeNode(value);
        node->next = head_;
        if (head_ != nullptr) {
            head_->previous = node;
        } else {
            tail_ = node;
        }
        head_ = node;
        ++count_;
        return true;
    }

    void removeHead() {
        if (head_ == nullptr) {
            return;
        }
        Node* node = head_;
        head_ = node->next;
        if (head_ != nullptr) {
            head_->previous = nullptr;
        } else {
            tail_ = nullptr;
        }
        delete node;
        --count_;
    }

    void removeTail() {
        if (tail_ == nullptr) {
            return;
        }
        Node* node = tail_;
        tail_ = node->previous;
        if (tail_ != nullptr) {
            tail_->next = nullptr;
        } else {
            head_ = nullptr;
        }
        delete node;
        --count_;
    }

    // Removes the node at the iterator and returns an iterator at the node that followed it; the
    // given iterator is cleared. The end removes nothing.
    Iterator remove(Iterator& position) {
        Node* node = position.node_;
        position.node_ = nullptr;
        if (node == nullptr) {
            return Iterator();
        }
        Node* next = node->next;
        if (node == head_) {
            removeHead();
        } else if (node == tail_) {
            removeTail();
        } else {
            node->previous->next = node->next;
            node->next->previous = node->previous;
            delete node;
            --count_;
        }
        return Iterator(next);
    }

    void removeAll() {
        while (head_ != nullptr) {
            Node* next = head_->next;
            delete head_;
            head_ = next;
        }
        tail_ = nullptr;
        count_ = 0;
    }

private:
    static Node* makeNode(const T& value) {
        Node* node = new (std::nothrow) Node{nullptr, nullptr, value};
        if (node == nullptr) {
            throw kZqExceptionNoStorage;
        }
        return node;
    }

    void appendAllFrom(const ZqList& other) {
        for (Node* node = other.head_; node != nullptr; node = node->next) {
            addTail(node->value);
        }
    }

    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    uint32_t count_ = 0;
};
