#pragma once

#include <cstdint>
#include <new>
#include <sodium.h>
#include <utility>

namespace qh::crypto {

// Owner of a buffer on libsodium's guarded heap (guard pages, locked, zeroed on release).
// Reserved for keys and short secrets: the heap is page-granular.
template <typename T> class SecureMemory
{
public:
    SecureMemory() = default;

    explicit SecureMemory(std::uint64_t elementCount)
        : count(elementCount)
        , bytes(elementCount * sizeof(T))
        , data(static_cast<T*>(sodium_malloc(bytes)))
    {
        if (data == nullptr) {
            throw std::bad_alloc();
        }
    }

    SecureMemory(const SecureMemory&) = delete;
    SecureMemory& operator=(const SecureMemory&) = delete;

    SecureMemory(SecureMemory&& other) noexcept
        : count(std::exchange(other.count, 0))
        , bytes(std::exchange(other.bytes, 0))
        , data(std::exchange(other.data, nullptr))
    {}

    SecureMemory& operator=(SecureMemory&& other) noexcept
    {
        if (this != &other) {
            release();
            count = std::exchange(other.count, 0);
            bytes = std::exchange(other.bytes, 0);
            data = std::exchange(other.data, nullptr);
        }
        return *this;
    }

    ~SecureMemory() { release(); }

    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    T* data = nullptr;

private:
    void release() noexcept
    {
        if (data != nullptr) {
            sodium_free(data);
            data = nullptr;
        }
    }
};

} // namespace qh::crypto
