#pragma once

#include <cstdint>

// Intrusive circular doubly-linked lists with a head node. An element embeds its two links first,
// so a node pointer converts back to the element. Lists take no lock: their owners do.

struct BspListNode {
    BspListNode* next;
    BspListNode* prev;
};

// Orders two elements: below 0, 0 or above 0 as `a` comes before, with or after `b`.
using BspListCompare = int32_t (*)(const BspListNode* a, const BspListNode* b, void* context);

void List_Init(BspListNode* list);
bool List_IsEmpty(const BspListNode* list);
// Whether an element is on a list (a removed element has cleared links).
bool List_IsLinked(const BspListNode* element);
void List_InsertHead(BspListNode* list, BspListNode* element);
void List_InsertTail(BspListNode* list, BspListNode* element);
// Inserts `element` in front of `position`, which is on a list (or is the head: then at the tail).
void List_InsertBefore(BspListNode* position, BspListNode* element);
void List_Remove(BspListNode* element);
BspListNode* List_PopHead(BspListNode* list);
BspListNode* List_PopTail(BspListNode* list);
// Moves every element of `from` to the tail of `to`, in order; `from` ends empty.
void List_Splice(BspListNode* to, BspListNode* from);
// Stable merge sort.
void List_Sort(BspListNode* list, BspListCompare compare, void* context);
// Moves every element for which compare(element, reference) is 0 or more to the tail of `to`.
void List_MoveIf(BspListNode* from, BspListNode* to, BspListCompare compare,
                 const BspListNode* reference, void* context);
// Inserts before the first element for which compare(existing, element) is 0 or more.
void List_InsertOrdered(BspListNode* list, BspListNode* element, BspListCompare compare,
                        void* context);
uint32_t List_Count(const BspListNode* list);
