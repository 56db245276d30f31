#include "common/owned_string.h"

#include "common/bytes.h"
#include "platform/memory.h"

namespace kv {

OwnedString::OwnedString(OwnedString&& other) noexcept
    : text_(other.text_), length_(other.length_) {
    other.text_ = nullptr;
    other.length_ = 0;
}

OwnedString& OwnedString::operator=(OwnedString&& other) noexcept {
    if (this != &other) {
        Release();
        text_ = other.text_;
        length_ = other.length_;
        other.text_ = nullptr;
        other.length_ = 0;
    }
    return *this;
}

bool OwnedString::Assign(const char* text) noexcept {
    const std::size_t length = TextLength(text);
    // Even the empty string gets its own NUL: every copy is a block of its own.
    auto* copy = static_cast<char*>(platform::AllocateMemory(length + 1));
    if (copy == nullptr) return false;
    CopyBytes(copy, text, length + 1);
    Release();
    text_ = copy;
    length_ = length;
    return true;
}

void OwnedString::Release() noexcept {
    platform::ReleaseMemory(text_);
    text_ = nullptr;
    length_ = 0;
}

}  // namespace kv
