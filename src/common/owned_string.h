// An 8-bit string that owns its copy of the text, NUL included. Copying text
// in can fail for want of memory; it then reports false and the string keeps
// what it held. Moves hand the copy over and never allocate.
#pragma once

#include <cstddef>

namespace kv {

class OwnedString {
public:
    OwnedString() noexcept = default;
    ~OwnedString() { Release(); }
    OwnedString(OwnedString&& other) noexcept;
    OwnedString& operator=(OwnedString&& other) noexcept;
    OwnedString(const OwnedString&) = delete;
    OwnedString& operator=(const OwnedString&) = delete;

    // Replaces the contents with a copy of the NUL-terminated text. False,
    // with the old contents whole, when the memory cannot be had.
    [[nodiscard]] bool Assign(const char* text) noexcept;

    // The text, NUL-terminated; "" for a string that never held a copy.
    [[nodiscard]] const char* c_str() const noexcept { return text_ != nullptr ? text_ : ""; }
    [[nodiscard]] std::size_t size() const noexcept { return length_; }
    [[nodiscard]] bool empty() const noexcept { return length_ == 0; }

private:
    void Release() noexcept;

    char* text_ = nullptr;
    std::size_t length_ = 0;
};

}  // namespace kv
