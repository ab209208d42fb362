#pragma once

#include <cstddef>
#include <memory>
#include <sodium.h>
#include <string>

namespace qh::crypto {

// The standard allocator, except that memory is zeroed before it is returned: a container of
// secrets leaves nothing behind when it grows or dies.
template <typename T> class WipingAllocator
{
public:
    using value_type = T;

    WipingAllocator() noexcept = default;
    template <typename U> WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }

    void deallocate(T* block, std::size_t count) noexcept
    {
        sodium_memzero(block, count * sizeof(T));
        std::allocator<T>().deallocate(block, count);
    }

    template <typename U> bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

// Text that may hold a secret. Short text sits inside the object, out of the allocator's reach:
// wipe() it as well where that matters.
using SecretString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

} // namespace qh::crypto
