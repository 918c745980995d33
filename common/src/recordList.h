// Doubly linked lists of records that carry their own links: a list is a head and a tail
// pointer, a record's first two link fields are `next` and `prev`. Shared by the mesh tools
// (clipper, checker, tetrahedral mesher), whose records come from their own pools.
//
// No ownership: the functions only relink; the caller owns the records. Threads: no lock; a
// list belongs to one run on one thread.
#pragma once

// Puts record at the end of (head, tail).
template <class T>
void appendToList(T*& head, T*& tail, T* record) {
    record->next = nullptr;
    record->prev = tail;
    if (tail)
        tail->next = record;
    else
        head = record;
    tail = record;
}

// Takes record out of (head, tail); its own links are cleared.
template <class T>
void unlinkFromList(T*& head, T*& tail, T* record) {
    if (record->prev)
        record->prev->next = record->next;
    else
        head = record->next;
    if (record->next)
        record->next->prev = record->prev;
    else
        tail = record->prev;
    record->next = record->prev = nullptr;
}

// Moves every record of the list (fromHead, fromTail) to the end of (head, tail).
template <class T>
void concatenateLists(T*& head, T*& tail, T*& fromHead, T*& fromTail) {
    if (!fromHead) return;
    if (tail) {
        tail->next = fromHead;
        fromHead->prev = tail;
    } else {
        head = fromHead;
    }
    tail = fromTail;
    fromHead = fromTail = nullptr;
}
