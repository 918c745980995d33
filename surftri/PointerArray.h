// Growable array of untyped pointers: the one collection type of the cage mesher.
//
// Ownership: the array owns its element block (plain heap memory, released by destroy());
// it never owns what the elements point to.
// Threads: none of its own; a cage job runs on one thread.
// Growth starts at 16 slots and doubles; nothing ever shrinks. Removal variants differ in
// which slot refills the hole, and each mesher list relies on one of them (swap-with-last keeps
// removal O(1) after the search; removeKeepingOrder keeps vertex indices equal to positions).
// chosen: a failed allocation throws std::bad_alloc, which the job's entry point catches and
// reports as a failed run; the array itself is left as it was and never written past capacity.
#pragma once

namespace autotet {

struct PointerArray {
    int count;       // elements in use, 0..capacity
    int capacity;    // slots allocated; 0 before init() and after destroy()
    void** elements; // capacity slots; nullptr before init()

    void init();
    void push(void* p);
    void clear() { count = 0; }
    void destroy();
    void* popLast();                   // nullptr when empty
    void removeAt(int index);          // the last element fills the hole
    void removeFromFront(void* value); // first match from index 0, filled by the last element
    void removeFromBack(void* value);  // first match from the end, filled by the last element

    // Closes the hole of the first match by shifting later elements down; each shifted element
    // gets its `index` set to its new position.
    template <class T>
    void removeKeepingOrder(T* value) {
        for (int i = 0; i < count; ++i) {
            if (elements[i] != value) continue;
            for (int j = i + 1; j < count; ++j) {
                elements[j - 1] = elements[j];
                static_cast<T*>(elements[j - 1])->index = j - 1;
            }
            --count;
            return;
        }
    }

    template <class T>
    T* at(int index) const {
        return static_cast<T*>(elements[index]);
    }
};

} // namespace autotet
