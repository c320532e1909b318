/*
 * Links, moves, sorts and counts elements on circular lists whose head node is part of the ring.
 * Because the ring is closed, linking an element needs no case for a null neighbour, and an empty
 * list is a head that points to itself. Removal nulls the element's links, which is what the
 * linked test reads, so an element must start with null links too. Sorting opens the ring into a
 * null-terminated chain, merges runs through `next` alone and then rebuilds the ring.
 */
#include "BspList.h"

namespace {

// The caller reads both neighbours before any link changes. On an empty list both are the head,
// and the four writes still give a ring of two. The element must not be on a list, as its old
// neighbours are not updated.
void link(BspListNode* prev, BspListNode* element, BspListNode* next) {
    element->prev = prev;
    element->next = next;
    prev->next = element;
    next->prev = element;
}

// Merges two null-terminated singly linked runs (by `next`), stable: `a` wins ties.
BspListNode* merge(BspListNode* a, BspListNode* b, BspListCompare compare, void* context) {
    BspListNode head{nullptr, nullptr};
    BspListNode* tail = &head;
    while (a != nullptr && b != nullptr) {
        if (compare(b, a, context) < 0) {
            tail->next = b;
            b = b->next;
        } else {
            tail->next = a;
            a = a->next;
        }
        tail = tail->next;
    }
    // One run is used up; the rest of the other is already sorted and null-terminated, so it is
    // attached whole.
    tail->next = a != nullptr ? a : b;
    return head.next;
}

}  // namespace

void List_Init(BspListNode* list) {
    list->next = list;
    list->prev = list;
}

bool List_IsEmpty(const BspListNode* list) {
    return list->next == list;
}

bool List_IsLinked(const BspListNode* element) {
    return element->next != nullptr;
}

void List_InsertHead(BspListNode* list, BspListNode* element) {
    link(list, element, list->next);
}

void List_InsertTail(BspListNode* list, BspListNode* element) {
    link(list->prev, element, list);
}

void List_InsertBefore(BspListNode* position, BspListNode* element) {
    link(position->prev, element, position);
}

void List_Remove(BspListNode* element) {
    // Null links mean the element is on no list, so a second removal does nothing.
    if (element->next == nullptr) {
        return;
    }
    element->prev->next = element->next;
    element->next->prev = element->prev;
    element->next = nullptr;
    element->prev = nullptr;
}

BspListNode* List_PopHead(BspListNode* list) {
    if (List_IsEmpty(list)) {
        return nullptr;
    }
    BspListNode* element = list->next;
    List_Remove(element);
    return element;
}

BspListNode* List_PopTail(BspListNode* list) {
    if (List_IsEmpty(list)) {
        return nullptr;
    }
    BspListNode* element = list->prev;
    List_Remove(element);
    return element;
}

void List_Splice(BspListNode* to, BspListNode* from) {
    if (List_IsEmpty(from)) {
        return;
    }
    BspListNode* first = from->next;
    BspListNode* last = from->prev;
    // An empty `to` needs no case of its own: its `prev` is the head itself, so `first` becomes
    // the head's `next`.
    first->prev = to->prev;
    to->prev->next = first;
    last->next = to;
    to->prev = last;
    List_Init(from);
}

void List_Sort(BspListNode* list, BspListCompare compare, void* context) {
    if (List_IsEmpty(list) || list->next->next == list) {
        return;
    }
    // Bottom-up merge sort over a null-terminated chain; runs[i] holds a sorted run of 2^i
    // elements, as in a binary counter.
    list->prev->next = nullptr;
    BspListNode* element = list->next;
    BspListNode* runs[64] = {};
    while (element != nullptr) {
        BspListNode* next = element->next;
        element->next = nullptr;
        BspListNode* carry = element;
        int level = 0;
        // Works like adding 1 to a binary number: each occupied level merges into the carry and
        // empties. After 5 elements, runs[0] holds one and runs[2] holds four.
        for (; level < 64 && runs[level] != nullptr; ++level) {
            // The stored run holds earlier elements than the carry, so it goes first to win ties
            // and keep the sort stable.
            carry = merge(runs[level], carry, compare, context);
            runs[level] = nullptr;
        }
        runs[level == 64 ? 63 : level] = carry;
        element = next;
    }
    BspListNode* sorted = nullptr;
    // Lower levels hold later elements, so each higher run is passed first, again for stability.
    for (BspListNode* run : runs) {
        if (run != nullptr) {
            sorted = sorted == nullptr ? run : merge(run, sorted, compare, context);
        }
    }
    // Restore the back links and the ring.
    BspListNode* prev = list;
    for (BspListNode* node = sorted; node != nullptr; node = node->next) {
        prev->next = node;
        node->prev = prev;
        prev = node;
    }
    prev->next = list;
    list->prev = prev;
}

void List_MoveIf(BspListNode* from, BspListNode* to, BspListCompare compare,
                 const BspListNode* reference, void* context) {
    BspListNode* element = from->next;
    while (element != from) {
        // Read before the move, because the element's `next` then leads into `to`.
        BspListNode* next = element->next;
        if (compare(element, reference, context) >= 0) {
            List_Remove(element);
            List_InsertTail(to, element);
        }
        element = next;
    }
}

void List_InsertOrdered(BspListNode* list, BspListNode* element, BspListCompare compare,
                        void* context) {
    BspListNode* position = list->next;
    // Stops at the first equal element, so a new one goes ahead of its equals. If none stops the
    // walk, `position` is the head and the element lands at the tail.
    while (position != list && compare(position, element, context) < 0) {
        position = position->next;
    }
    List_InsertBefore(position, element);
}

uint32_t List_Count(const BspListNode* list) {
    uint32_t count = 0;
    for (const BspListNode* node = list->next; node != list; node = node->next) {
        ++count;
    }
    return count;
}
