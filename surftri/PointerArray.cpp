/*
 * Block management for the untyped pointer array. init() sets `elements` without freeing what was
 * there, so it is for a fresh or destroyed array; push() may move the block, so an address inside
 * it may not survive a push.
 */
#include "PointerArray.h"

#include <cstdlib>
#include <new>

namespace autotet {

namespace {
constexpr int kFirstCapacity = 16;
}

void PointerArray::init() {
    count = 0;
    capacity = 0;
    elements = static_cast<void**>(std::malloc(kFirstCapacity * sizeof(void*)));
    if (!elements) throw std::bad_alloc();
    capacity = kFirstCapacity;
}

void PointerArray::push(void* p) {
    if (count >= capacity) {
        const int grown = capacity > 0 ? capacity * 2 : kFirstCapacity;
        if (grown <= capacity) throw std::bad_alloc(); // int overflow: no bigger block exists
        // The result goes to a separate pointer because a failed realloc returns null and leaves
        // the old block allocated; assigning it to `elements` would lose that block.
        void** moved = static_cast<void**>(std::realloc(elements, size_t(grown) * sizeof(void*)));
        if (!moved) throw std::bad_alloc();
        elements = moved;
        capacity = grown;
    }
    elements[count++] = p;
}

void PointerArray::destroy() {
    std::free(elements);
    elements = nullptr;
    count = 0;
    capacity = 0;
}

void* PointerArray::popLast() {
    if (count < 1) return nullptr;
    return elements[--count];
}

void PointerArray::removeAt(int index) {
    if (index < 0 || index >= count) return;
    // For the last index this copies the slot onto itself, so no special case is needed.
    elements[index] = elements[--count];
}

void PointerArray::removeFromFront(void* value) {
    for (int i = 0; i < count; ++i) {
        if (elements[i] == value) {
            removeAt(i);
            return;
        }
    }
}

void PointerArray::removeFromBack(void* value) {
    for (int i = count - 1; i >= 0; --i) {
        if (elements[i] == value) {
            removeAt(i);
            return;
        }
    }
}

} // namespace autotet
