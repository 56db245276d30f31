// An ordered array that grows at its end. Growing can fail for want of
// memory: Append then reports false and the array holds exactly what it held
// before, each element untouched. Elements move into a larger block when the
// array grows, so they must move without failing.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/memory.h"

namespace kv {

template <class T>
class GrowableArray {
    static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_destructible_v<T>);

public:
    GrowableArray() noexcept = default;
    ~GrowableArray() { Clear(); }
    GrowableArray(const GrowableArray&) = delete;
    GrowableArray& operator=(const GrowableArray&) = delete;

    // Moves item in as the last element. False when the memory for a larger
    // block cannot be had; item and the array are then unchanged.
    [[nodiscard]] bool Append(T&& item) noexcept {
        if (size_ == capacity_ && !Grow()) return false;
        ::new (static_cast<void*>(items_ + size_)) T(std::move(item));
        ++size_;
        return true;
    }

    // Destroys the elements, first to last, and releases the block; the
    // array stays usable.
    void Clear() noexcept {
        for (std::size_t i = 0; i < size_; ++i) items_[i].~T();
        platform::ReleaseMemory(items_);
        items_ = nullptr;
        size_ = capacity_ = 0;
    }

    [[nodiscard]] const T* begin() const noexcept { return items_; }
    [[nodiscard]] const T* end() const noexcept { return items_ + size_; }
    [[nodiscard]] const T& operator[](std::size_t index) const noexcept { return items_[index]; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }

private:
    static constexpr std::size_t kFirstCapacity = 1;

    // Doubles the capacity into a new block and moves the elements over; the
    // old block goes only once the new one is had.
    bool Grow() noexcept {
        constexpr std::size_t kMaxCapacity = static_cast<std::size_t>(-1) / sizeof(T);
        if (capacity_ > kMaxCapacity / 2) return false;
        const std::size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
        T* items = static_cast<T*>(platform::AllocateMemory(capacity * sizeof(T)));
        if (items == nullptr) return false;
        for (std::size_t i = 0; i < size_; ++i) {
            ::new (static_cast<void*>(items + i)) T(std::move(items_[i]));
            items_[i].~T();
        }
        platform::ReleaseMemory(items_);
        items_ = items;
        capacity_ = capacity;
        return true;
    }

    T* items_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace kv
