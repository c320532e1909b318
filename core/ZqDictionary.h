#pragma once

// The ordered map of the native subsystems: a red-black tree of heap nodes whose entries iterate
// in ascending key order. Keys and values are held by value (pointer values are not owned); the
// tree keeps no count. No locking inside: owners lock around shared dictionaries.

#include <cstdint>
#include <new>
#include <utility>

#include "ZqException.h"
#include "ZqKeyOrder.h"
#include "ZqSmallBlocks.h"

// What a node keeps beside its key and value: the red-black colour, and for keys with a digest
// (ZqKeyOrder.h) the digest too, in one word: the usable digest's 56 bits of information (its
// bytes are all below 0x80) in bits 63..8, bit 1 set when the digest is unusable, the colour in
// bit 0. A search step that the digests decide reads only the node.
template <class K, bool = ZqKeyOrder<K>::kDigested>
struct ZqTreeNodeTag {
    // No digest: every step compares the keys.
    struct Probe {
        explicit Probe(const K& searched) : key(searched) {}
        const K& key;
    };

    uint32_t colour() const { return colour_; }
    void setColour(uint32_t colour) { colour_ = colour; }
    void takeDigest(const K&) {}
    void takeDigest(const Probe&) {}
    int32_t order(const Probe& probe, const K& key) const {
        return ZqKeyOrder<K>::order(probe.key, key);
    }

private:
    uint32_t colour_ = 0;
};

template <class K>
struct ZqTreeNodeTag<K, true> {
    static constexpr uint64_t kUnusable = 2;
    static constexpr uint64_t kColour = 1;

    // The digest's bytes squeezed to seven bits each, in the same order, above the two flags.
    static uint64_t wordOf(const K& key) {
        uint64_t digest = ZqKeyOrder<K>::digest(key);
        if (digest == kZqNoDigest) {
            return kUnusable;
        }
        digest = (digest & 0x007F007F007F007FULL) | ((digest & 0x7F007F007F007F00ULL) >> 1);
        digest = (digest & 0x00003FFF00003FFFULL) | ((digest & 0x3FFF00003FFF0000ULL) >> 2);
        digest = (digest & 0x000000000FFFFFFFULL) | ((digest & 0x0FFFFFFF00000000ULL) >> 4);
        return digest << 8;
    }

    struct Probe {
        explicit Probe(const K& searched) : key(searched), word(wordOf(searched)) {}
        const K& key;
        uint64_t word;
    };

    uint32_t colour() const { return static_cast<uint32_t>(word_ & kColour); }
    void setColour(uint32_t colour) { word_ = (word_ & ~kColour) | (colour & kColour); }
    void takeDigest(const K& key) { word_ = wordOf(key) | (word_ & kColour); }
    // The digest that a search for the same key has worked out already.
    void takeDigest(const Probe& probe) { word_ = probe.word | (word_ & kColour); }
    int32_t order(const Probe& probe, const K& key) const {
        if (((probe.word | word_) & kUnusable) == 0) {
            const uint64_t mine = probe.word >> 8;
            const uint64_t theirs = word_ >> 8;
            if (mine != theirs) {
                return mine < theirs ? -1 : 1;
            }
        }
        return ZqKeyOrder<K>::order(probe.key, key);
    }

private:
    uint64_t word_ = 0;
};

// The plain binary search tree. Its own create, insert and remove do no balancing; the system
// always works through ZqDictionary, whose red-black versions replace them.
template <class K, class V>
class BinaryTreeBase : public ZqSmallBlockObject {
public:
    // A node holds no virtual table: the tree deletes nodes of this one type. Its tag holds
    // the red-black colour and the key's digest; a node's key never changes.
    struct Node : ZqSmallBlockObject, ZqTreeNodeTag<K> {
        Node(const K& k, const V& v) : key(k), value(v) { this->takeDigest(key); }
        Node(K&& k, V&& v) : key(std::move(k)), value(std::move(v)) { this->takeDigest(key); }
        // For a key that a search has just missed: its digest is the search's.
        template <class Probe>
        Node(const K& k, V&& v, const Probe& probe) : key(k), value(std::move(v)) {
            this->takeDigest(probe);
        }
        template <class Probe>
        Node(K&& k, V&& v, const Probe& probe) : key(std::move(k)), value(std::move(v)) {
            this->takeDigest(probe);
        }
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;
        ~Node() = default;

        K key;
        V value;
        Node* left = nullptr;
        Node* right = nullptr;
        Node* parent = nullptr;
    };

    BinaryTreeBase() = default;
    BinaryTreeBase(const BinaryTreeBase&) = delete;
    BinaryTreeBase& operator=(const BinaryTreeBase&) = delete;
    virtual ~BinaryTreeBase() { deleteSubtree(root_); }

    const Node* rootNode() const { return root_; }

    // Binary search from a start node (normally the root); inserts nothing.
    Node* findNode(Node* start, const K& key) const {
        const typename Node::Probe probe(key);
        Node* node = start;
        while (node != nullptr) {
            prefetchChildren(node);
            const int32_t order = node->order(probe, node->key);
            if (order == 0) {
                return node;
            }
            node = order < 0 ? node->left : node->right;
        }
        return nullptr;
    }
    Node* findNode(const K& key) const { return findNode(root_, key); }

    // Asks for both children while the node's key is being compared: a search then waits for a
    // child's node and its key's storage in turn only once, not one after the other.
    static void prefetchChildren(const Node* node) {
        __builtin_prefetch(node->left);
        __builtin_prefetch(node->right);
    }

    static Node* firstNode(Node* node) {
        if (node != nullptr) {
            while (node->left != nullptr) {
                node = node->left;
            }
        }
        return node;
    }

    // In-order successor: the leftmost node of the right subtree, or else the first ancestor
    // reached from a left child.
    static Node* nextNode(Node* node) {
        if (node == nullptr) {
            return nullptr;
        }
        if (node->right != nullptr) {
            return firstNode(node->right);
        }
        Node* parent = node->parent;
        while (parent != nullptr && node == parent->right) {
            node = parent;
            parent = parent->parent;
        }
        return parent;
    }

protected:
    // Deletes a node and everything below it. Each node asks for its children while its left
    // subtree goes; the right subtree is walked in a loop, so the depth of the recursion is the
    // number of left turns.
    static void deleteSubtree(Node* node) {
        while (node != nullptr) {
            prefetchChildren(node);
            deleteSubtree(node->left);
            Node* const right = node->right;
            delete node;
            node = right;
        }
    }

    virtual Node* createNode(const K& key, const V& value) {
        return ZqMakeSmallBlockObject<Node>(kZqExceptionNoStorage, key, value);
    }
    // Takes over a key and value that the caller no longer needs.
    virtual Node* createNode(K&& key, V&& value) {
        return ZqMakeSmallBlockObject<Node>(kZqExceptionNoStorage, std::move(key),
                                            std::move(value));
    }

    // Attaches the node below the last node of a search for its key (equal keys go right).
    virtual void insertNode(Node* node) {
        const typename Node::Probe probe(node->key);
        Node* parent = nullptr;
        Node* current = root_;
        bool left = false;
        while (current != nullptr) {
            parent = current;
            left = current->order(probe, current->key) < 0;
            current = left ? current->left : current->right;
        }
        node->parent = parent;
        if (parent == nullptr) {
            root_ = node;
        } else if (left) {
            parent->left = node;
        } else {
            parent->right = node;
        }
    }

    // Unlinks and deletes the node; returns the node that now holds the next entry.
    virtual Node* removeNode(Node* node) {
        Node* next = nextNode(node);
        if (node->left == nullptr) {
            transplant(node, node->right);
        } else if (node->right == nullptr) {
            transplant(node, node->left);
        } else {
            Node* successor = next;
            if (successor->parent != node) {
                transplant(successor, successor->right);
                successor->right = node->right;
                successor->right->parent = successor;
            }
            transplant(node, successor);
            successor->left = node->left;
            successor->left->parent = successor;
        }
        delete node;
        return next;
    }

    // Puts the subtree at replacement in the place of node under node's parent.
    void transplant(Node* node, Node* replacement) {
        if (node->parent == nullptr) {
            root_ = replacement;
        } else if (node == node->parent->left) {
            node->parent->left = replacement;
        } else {
            node->parent->right = replacement;
        }
        if (replacement != nullptr) {
            replacement->parent = node->parent;
        }
    }

    Node* root_ = nullptr;
};

// Red-black balancing on top of the binary search tree.
template <class K, class V>
class RedBlackTreeBase : public BinaryTreeBase<K, V> {
public:
    using Node = typename BinaryTreeBase<K, V>::Node;

    enum Colour : uint32_t { kBlack = 0, kRed = 1 };

    static uint32_t colourOf(const Node* node) {
        return node == nullptr ? kBlack : node->colour();
    }

protected:
    using BinaryTreeBase<K, V>::root_;

    static void setColour(Node* node, uint32_t colour) {
        if (node != nullptr) {
            node->setColour(colour);
        }
    }

    void insertNode(Node* node) override {
        BinaryTreeBase<K, V>::insertNode(node);
        rebalanceAfterInsert(node);
    }

    // Colours a freshly attached node red and restores the red-black invariants above it.
    void rebalanceAfterInsert(Node* node) {
        setColour(node, kRed);
        while (node != root_ && colourOf(node->parent) == kRed) {
            Node* parent = node->parent;
            Node* grandparent = parent->parent;
            const bool parentIsLeft = parent == grandparent->left;
            Node* uncle = parentIsLeft ? grandparent->right : grandparent->left;
            if (colourOf(uncle) == kRed) {
                setColour(parent, kBlack);
                setColour(uncle, kBlack);
                setColour(grandparent, kRed);
                node = grandparent;
                continue;
            }
            if (parentIsLeft) {
                if (node == parent->right) {
                    node = parent;
                    rotateLeft(node);
                }
                setColour(node->parent, kBlack);
                setColour(node->parent->parent, kRed);
                rotateRight(node->parent->parent);
            } else {
                if (node == parent->left) {
                    node = parent;
                    rotateRight(node);
                }
                setColour(node->parent, kBlack);
                setColour(node->parent->parent, kRed);
                rotateLeft(node->parent->parent);
            }
        }
        setColour(root_, kBlack);
    }

    // The successor of a node with two children is relinked into the node's place rather than
    // having its key and value copied over, so that references to every surviving entry stay
    // valid across a removal.
    Node* removeNode(Node* node) override {
        Node* next = BinaryTreeBase<K, V>::nextNode(node);
        uint32_t removedColour = colourOf(node);
        Node* child = nullptr;
        Node* childParent = nullptr;
        if (node->left == nullptr || node->right == nullptr) {
            child = node->left != nullptr ? node->left : node->right;
            childParent = node->parent;
            this->transplant(node, child);
        } else {
            Node* successor = next;
            removedColour = colourOf(successor);
            child = successor->right;
            if (successor->parent == node) {
                childParent = successor;
            } else {
                childParent = successor->parent;
                this->transplant(successor, successor->right);
                successor->right = node->right;
                successor->right->parent = successor;
            }
            this->transplant(node, successor);
            successor->left = node->left;
            successor->left->parent = successor;
            setColour(successor, colourOf(node));
        }
        if (removedColour == kBlack) {
            removeFixup(child, childParent);
        }
        delete node;
        return next;
    }

private:
    void rotateLeft(Node* node) {
        Node* pivot = node->right;
        if (pivot == nullptr) {
            return;
        }
        node->right = pivot->left;
        if (pivot->left != nullptr) {
            pivot->left->parent = node;
        }
        this->transplant(node, pivot);
        pivot->left = node;
        node->parent = pivot;
    }

    void rotateRight(Node* node) {
        Node* pivot = node->left;
        if (pivot == nullptr) {
            return;
        }
        node->left = pivot->right;
        if (pivot->right != nullptr) {
            pivot->right->parent = node;
        }
        this->transplant(node, pivot);
        pivot->right = node;
        node->parent = pivot;
    }

    // Restores the black height after a black node left the tree; the child that took its place
    // may be absent, so its parent is tracked alongside it.
    void removeFixup(Node* node, Node* parent) {
        while (node != root_ && colourOf(node) == kBlack) {
            if (node == parent->left) {
                Node* sibling = parent->right;
                if (colourOf(sibling) == kRed) {
                    setColour(sibling, kBlack);
                    setColour(parent, kRed);
                    rotateLeft(parent);
                    sibling = parent->right;
                }
                if (colourOf(sibling->left) == kBlack && colourOf(sibling->right) == kBlack) {
                    setColour(sibling, kRed);
                    node = parent;
                    parent = node->parent;
                } else {
                    if (colourOf(sibling->right) == kBlack) {
                        setColour(sibling->left, kBlack);
                        setColour(sibling, kRed);
                        rotateRight(sibling);
                        sibling = parent->right;
                    }
                    setColour(sibling, colourOf(parent));
                    setColour(parent, kBlack);
                    setColour(sibling->right, kBlack);
                    rotateLeft(parent);
                    node = root_;
                }
            } else {
                Node* sibling = parent->left;
                if (colourOf(sibling) == kRed) {
                    setColour(sibling, kBlack);
                    setColour(parent, kRed);
                    rotateRight(parent);
                    sibling = parent->left;
                }
                if (colourOf(sibling->left) == kBlack && colourOf(sibling->right) == kBlack) {
                    setColour(sibling, kRed);
                    node = parent;
                    parent = node->parent;
                } else {
                    if (colourOf(sibling->left) == kBlack) {
                        setColour(sibling->right, kBlack);
                        setColour(sibling, kRed);
                        rotateLeft(sibling);
                        sibling = parent->left;
                    }
                    setColour(sibling, colourOf(parent));
                    setColour(parent, kBlack);
                    setColour(sibling->left, kBlack);
                    rotateRight(parent);
                    node = root_;
                }
            }
        }
        setColour(node, kBlack);
    }
};

template <class K, class V>
class ZqDictionary : public RedBlackTreeBase<K, V> {
public:
    using Node = typename BinaryTreeBase<K, V>::Node;

    // An iterator is a node pointer; the end is null. Reading the key or value at the end throws
    // eZqException 3.
    template <class NodeT, class ValueT>
    class IteratorBase {
    public:
        IteratorBase(NodeT* node = nullptr) : node_(node) {}
        const K& key() const {
            if (node_ == nullptr) {
                throw kZqExceptionEndIterator;
            }
            return node_->key;
        }
        ValueT& value() const {
            if (node_ == nullptr) {
                throw kZqExceptionEndIterator;
            }
            return node_->value;
        }
        IteratorBase& operator++() {
            node_ = BinaryTreeBase<K, V>::nextNode(const_cast<Node*>(node_));
            return *this;
        }
        bool atEnd() const { return node_ == nullptr; }
        NodeT* node() const { return node_; }
        bool operator==(const IteratorBase& other) const { return node_ == other.node_; }

    private:
        friend class ZqDictionary;
        NodeT* node_;
    };
    using Iterator = IteratorBase<Node, V>;
    using ConstIterator = IteratorBase<const Node, const V>;

    ZqDictionary() = default;
    ZqDictionary(const ZqDictionary& other) : RedBlackTreeBase<K, V>() { insertAllFrom(other); }
    ZqDictionary(ZqDictionary&& other) noexcept { std::swap(this->root_, other.root_); }
    ZqDictionary& operator=(const ZqDictionary& other) {
        if (&other != this) {
            removeAll();
            insertAllFrom(other);
        }
        return *this;
    }
    ZqDictionary& operator=(ZqDictionary&& other) noexcept {
        if (&other != this) {
            removeAll();
            std::swap(this->root_, other.root_);
        }
        return *this;
    }
    ~ZqDictionary() override = default;

    // Find-or-insert: a missing key gets a node with a value-initialised value (null for
    // variants, a null pointer for pointer values). Throws eZqException 1 when no node can be made.
    V& operator[](const K& key) {
        const typename Node::Probe probe(key);
        Place place = locateProbe(probe);
        if (place.found == nullptr) {
            place.found =
                attach(ZqMakeSmallBlockObject<Node>(kZqExceptionNoStorage, key, V{}, probe), place);
        }
        return place.found->value;
    }
    V& operator[](K&& key) {
        const typename Node::Probe probe(key);
        Place place = locateProbe(probe);
        if (place.found == nullptr) {
            place.found = attach(
                ZqMakeSmallBlockObject<Node>(kZqExceptionNoStorage, std::move(key), V{}, probe),
                place);
        }
        return place.found->value;
    }

    // Inserts only when the key is absent; false leaves the old value.
    bool insertIfAbsent(const K& key, const V& value) {
        const Place place = locate(key);
        if (place.found != nullptr) {
            return false;
        }
        attach(this->createNode(key, value), place);
        return true;
    }

    using BinaryTreeBase<K, V>::findNode;

    Iterator find(const K& key) { return Iterator(this->findNode(key)); }
    ConstIterator find(const K& key) const { return ConstIterator(this->findNode(key)); }

    // Counted by an in-order walk: the tree keeps no count.
    uint32_t count() const {
        uint32_t entries = 0;
        for (ConstIterator it = begin(); !it.atEnd(); ++it) {
            ++entries;
        }
        return entries;
    }
    bool isEmpty() const { return this->root_ == nullptr; }

    Iterator begin() { return Iterator(BinaryTreeBase<K, V>::firstNode(this->root_)); }
    Iterator end() { return Iterator(); }
    ConstIterator begin() const {
        return ConstIterator(BinaryTreeBase<K, V>::firstNode(this->root_));
    }
    ConstIterator end() const { return ConstIterator(); }

    // Removes the entry holding the iterator's key and returns an iterator at the entry that
    // follows it in key order; the given iterator is cleared. The end removes nothing.
    Iterator remove(Iterator& position) {
        if (position.atEnd()) {
            return Iterator();
        }
        // An iterator of this tree names its node directly; climbing to the root proves that
        // without a single key comparison. Any other iterator is looked up by its key.
        Node* node = position.node_;
        Node* top = node;
        while (top->parent != nullptr) {
            top = top->parent;
        }
        if (top != this->root_) {
            node = this->findNode(node->key);
        }
        position.node_ = nullptr;
        if (node == nullptr) {
            return Iterator();
        }
        return Iterator(this->removeNode(node));
    }

    void removeAll() {
        Node* const root = this->root_;
        this->root_ = nullptr;
        BinaryTreeBase<K, V>::deleteSubtree(root);
    }

private:
    // Where a search for a key ended: the node holding it, or else the node below which it
    // belongs and on which side. One walk serves both the lookup and the insertion.
    struct Place {
        Node* found = nullptr;
        Node* parent = nullptr;
        bool left = false;
    };

    Place locate(const K& key) const { return locateProbe(typename Node::Probe(key)); }
    // The probe's type is left to deduction: naming it here would need the key order of
    // variants before the variant type is complete.
    template <class Probe>
    Place locateProbe(const Probe& probe) const {
        Place place;
        Node* node = this->root_;
        while (node != nullptr) {
            this->prefetchChildren(node);
            const int32_t order = node->order(probe, node->key);
            if (order == 0) {
                place.found = node;
                return place;
            }
            place.parent = node;
            place.left = order < 0;
            node = place.left ? node->left : node->right;
        }
        return place;
    }

    Node* attach(Node* node, const Place& place) {
        node->parent = place.parent;
        if (place.parent == nullptr) {
            this->root_ = node;
        } else if (place.left) {
            place.parent->left = node;
        } else {
            place.parent->right = node;
        }
        this->rebalanceAfterInsert(node);
        return node;
    }

    void insertAllFrom(const ZqDictionary& other) {
        for (ConstIterator it = other.begin(); !it.atEnd(); ++it) {
            insertIfAbsent(it.key(), it.value());
        }
    }
};
