// The programs' operator new and delete on mimalloc. The library's own operator new calls abort()
// when memory runs out (its C build cannot throw, and it never sees our new-handler), which ends
// the program without a word and loses every unexported side. These throw std::bad_alloc instead,
// as the standard's do, so that the failure reaches the command that asked and is answered there.
// Linked into every program that links mimalloc; the sanitizer builds use neither.
#include <cstddef>
#include <new>

#include <mimalloc.h>

namespace {

void* allocate(std::size_t n) {
    if (void* p = mi_malloc(n)) return p;
    throw std::bad_alloc();
}

void* allocate(std::size_t n, std::align_val_t align) {
    if (void* p = mi_malloc_aligned(n, static_cast<std::size_t>(align))) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t align) { return allocate(n, align); }
void* operator new[](std::size_t n, std::align_val_t align) { return allocate(n, align); }

void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return mi_malloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return mi_malloc(n); }
void* operator new(std::size_t n, std::align_val_t align, const std::nothrow_t&) noexcept {
    return mi_malloc_aligned(n, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t n, std::align_val_t align, const std::nothrow_t&) noexcept {
    return mi_malloc_aligned(n, static_cast<std::size_t>(align));
}

// mimalloc frees every block alike, whatever its size or alignment.
void operator delete(void* p) noexcept { mi_free(p); }
void operator delete[](void* p) noexcept { mi_free(p); }
void operator delete(void* p, std::size_t) noexcept { mi_free(p); }
void operator delete[](void* p, std::size_t) noexcept { mi_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { mi_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { mi_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { mi_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { mi_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { mi_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { mi_free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { mi_free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { mi_free(p); }
