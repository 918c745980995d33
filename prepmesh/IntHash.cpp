/*
 * Keeps each entry in two lists at once: a chain per bucket that find() and insert() search, and
 * one list through all entries that iteration and the destructor follow. first() and next() share
 * one cursor, so a table supports a single walk at a time.
 */
#include "IntHash.h"

#include <cstdlib>

IntHash::IntHash() {
    for (Entry*& b : buckets_) b = nullptr;
}

IntHash::~IntHash() {
    for (Entry* e = newest_; e;) {
        Entry* older = e->older;
        release(e);
        delete e;
        e = older;
    }
}

// Unsigned subtraction gives the smallest int its magnitude, 2147483648, without signed overflow.
uint32_t IntHash::magnitude(int key) { return key < 0 ? 0u - static_cast<uint32_t>(key) : static_cast<uint32_t>(key); }

void IntHash::release(Entry* entry) {
    if (entry->notOwned) return;
    if (entry->isTable)
        delete static_cast<IntHash*>(entry->value);
    else
        std::free(entry->value);
}

void* IntHash::find(int key) const {
    const uint32_t k = magnitude(key);
    for (Entry* e = buckets_[k % kBuckets]; e; e = e->bucketNext)
        if (e->key == k) return e->value;
    return nullptr;
}

void IntHash::insert(int key, void* value, bool isTable, bool notOwned) {
    const uint32_t k = magnitude(key);
    Entry*& head = buckets_[k % kBuckets];
    for (Entry* e = head; e; e = e->bucketNext) {
        if (e->key != k) continue;
        // A temporary entry lets release() apply the usual ownership rules to the refused value.
        Entry refused{k, nullptr, nullptr, isTable, notOwned, value};
        release(&refused);
        return;
    }
    head = new Entry{k, head, newest_, isTable, notOwned, value};
    newest_ = head;
    ++count_;
}

void* IntHash::first() {
    cursor_ = newest_;
    return cursor_ ? cursor_->value : nullptr;
}

void* IntHash::next() {
    if (cursor_) cursor_ = cursor_->older;
    return cursor_ ? cursor_->value : nullptr;
}
