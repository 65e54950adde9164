#include "velqor/secret.h"

#include <gmp.h>

#include <cstdlib>
#include <cstring>
#include <new>

#ifdef VELQOR_CT_CHECK
#include <valgrind/memcheck.h>
#endif

#include "velqor/result.h"

namespace velqor {

void Wipe(void* p, std::size_t n) {
    if (n == 0) return;
    std::memset(p, 0, n);
    // The barrier says the memory may be read afterwards, so the stores stay.
    asm volatile("" : : "r"(p) : "memory");
}

void WipeString(std::string& s) {
    // The whole buffer up to its capacity: characters erased earlier may still
    // be behind the end.
    Wipe(s.data(), s.capacity());
    s.clear();
}

namespace {

// The functions that were in place when these were set, when they were not
// GMP's own: then another user of GMP in the process (a Python module, say)
// had set them, and its blocks, before and after, stay with its allocator.
// Null: GMP's defaults, which take their blocks from malloc.
// (Blocks are moved by allocating and freeing, so the reallocation function
// is not needed.)
struct GmpFunctions {
    void* (*allocate)(std::size_t) = nullptr;
    void (*free)(void*, std::size_t) = nullptr;
};
GmpFunctions previous;

// A refused allocation throws std::bad_alloc, as one of the library's own
// does, rather than ending the process (a batch, or the program hosting the
// library, then stops cleanly). GMP's manual leaves an exception from here
// unspecified in general; for this library's numbers it is sound: they are a
// few limbs, so GMP takes its temporary space on the stack, and the calls
// that reach here are an mpz's first block (its fields are set only after
// the return) and its growth through GmpReallocate, which keeps the old block
// until the new one is there, so every mpz stays as it was and is freed by
// its owner's destructor.
void* GmpAllocate(std::size_t size) {
    void* p = previous.allocate != nullptr ? previous.allocate(size) : std::malloc(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void GmpFree(void* p, std::size_t size) {
    if (p == nullptr) return;
    Wipe(p, size);
    if (previous.free != nullptr) {
        previous.free(p, size);
    } else {
        std::free(p);
    }
}

// GMP passes the old size, so the old block can be cleared before it goes.
// The move is done here rather than by realloc, which would free the old
// block with its contents.
void* GmpReallocate(void* old, std::size_t old_size, std::size_t new_size) {
    void* p = GmpAllocate(new_size);
    if (old != nullptr) {
        std::memcpy(p, old, old_size < new_size ? old_size : new_size);
        GmpFree(old, old_size);
    }
    return p;
}

// Blocks that GMP allocated before these were set are freed by the
// allocator that made them: malloc's for GMP's defaults, or the functions
// found in place.
const bool kGmpWipesAtLoad = (WipeGmpMemory(), true);

}  // namespace

void WipeGmpMemory() {
    static const bool done = [] {
        GmpFunctions found, defaults;
        mp_get_memory_functions(&found.allocate, nullptr, &found.free);
        // GMP's defaults have no public names: null arguments select them.
        mp_set_memory_functions(nullptr, nullptr, nullptr);
        mp_get_memory_functions(&defaults.allocate, nullptr, &defaults.free);
        if (found.allocate != defaults.allocate || found.free != defaults.free) previous = found;
        mp_set_memory_functions(&GmpAllocate, &GmpReallocate, &GmpFree);
        return true;
    }();
    (void)done;
    (void)kGmpWipesAtLoad;
}

void Declassify(const void* p, std::size_t n) {
#ifdef VELQOR_CT_CHECK
    VALGRIND_MAKE_MEM_DEFINED(p, n);
#else
    (void)p;
    (void)n;
#endif
}

}  // namespace velqor
