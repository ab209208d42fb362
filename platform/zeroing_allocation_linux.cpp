// Replaces every form of the global operator new and delete, and free and realloc, so that each
// freed block is zeroed before it goes back to malloc. Decrypted payloads pass through the JSON
// library's lexer, which keeps the raw text of each token in a std::vector<char> that no allocator
// or wipe of ours can reach; Qt's strings and byte arrays (request bodies, socket buffers, the
// strength script's strings) live in malloc's blocks. Zeroing every freed block catches those
// copies and any such copy in other libraries. All forms allocate with malloc and free with free,
// so the sanitizers see matching pairs, and malloc_usable_size gives the size to zero where delete
// is not told it.
//
// AddressSanitizer brings its own malloc and free, and a second definition here would hand its
// blocks to glibc. Under it the sanitizer is told to zero what is freed instead (free_fill_byte),
// which covers every block, from operator delete and from free alike.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>

namespace {

void* allocate(std::size_t size)
{
    for (;;) {
        if (void* block = std::malloc(std::max<std::size_t>(size, 1))) {
            return block;
        }
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    const std::size_t bytes = std::max<std::size_t>(size, 1);
    const std::size_t align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    for (;;) {
        void* block = nullptr;
        if (::posix_memalign(&block, align, bytes) == 0) {
            return block;
        }
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

void* allocateOrNull(std::size_t size) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* allocateAlignedOrNull(std::size_t size, std::align_val_t alignment) noexcept
{
    try {
        return allocateAligned(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void release(void* block) noexcept
{
    std::free(block); // zeroes: below, or the sanitizer's fill
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)

extern "C" const char* __asan_default_options()
{
    return "max_free_fill_size=2147483647:free_fill_byte=0";
}

#else

// glibc's own entry points, which an application's malloc and free may call.
extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* block);
}

extern "C" void free(void* block) noexcept
{
    if (block != nullptr) {
        ::explicit_bzero(block, ::malloc_usable_size(block));
        __libc_free(block);
    }
}

// glibc would grow a block in place or move it and free the old one unzeroed; here a move is a
// fresh block, a copy and our free. A shrink by less than half keeps the block.
extern "C" void* realloc(void* block, std::size_t size) noexcept
{
    if (block == nullptr) {
        return __libc_malloc(size);
    }
    if (size == 0) {
        free(block);
        return nullptr;
    }
    const std::size_t usable = ::malloc_usable_size(block);
    if (size <= usable && size >= usable / 2) {
        return block;
    }
    void* moved = __libc_malloc(size);
    if (moved == nullptr) {
        return nullptr; // the old block stays valid, as realloc promises
    }
    std::memcpy(moved, block, std::min(size, usable));
    free(block);
    return moved;
}

#endif

void* operator new(std::size_t size)
{
    return allocate(size);
}

void* operator new[](std::size_t size)
{
    return allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateOrNull(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateOrNull(size);
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAlignedOrNull(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAlignedOrNull(size, alignment);
}

void operator delete(void* block) noexcept
{
    release(block);
}

void operator delete[](void* block) noexcept
{
    release(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    release(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    release(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    release(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    release(block);
}

void operator delete(void* block, std::align_val_t) noexcept
{
    release(block);
}

void operator delete[](void* block, std::align_val_t) noexcept
{
    release(block);
}

void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(block);
}

void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(block);
}

void operator delete(void* block, std::size_t, std::align_val_t) noexcept
{
    release(block);
}

void operator delete[](void* block, std::size_t, std::align_val_t) noexcept
{
    release(block);
}
