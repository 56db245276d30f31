// Owners for the handles the library opens, so that every path releases
// them. Each kind is invalid at the one value its operation fails with.
#pragma once

#include "platform/platform.h"

namespace kv::platform {

template <class Traits>
class UniqueHandle {
public:
    explicit UniqueHandle(Handle handle) noexcept : handle_(handle) {}
    ~UniqueHandle() {
        if (valid()) CloseHandle(handle_);
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    [[nodiscard]] bool valid() const noexcept { return handle_ != Traits::invalid(); }
    [[nodiscard]] Handle get() const noexcept { return handle_; }

private:
    Handle handle_;
};

struct SnapshotTraits {
    static Handle invalid() noexcept { return kInvalidHandleValue; }
};
struct ProcessHandleTraits {
    static constexpr Handle invalid() noexcept { return 0; }
};

// A Tool Help snapshot; CreateToolhelp32Snapshot fails with INVALID_HANDLE_VALUE.
using Snapshot = UniqueHandle<SnapshotTraits>;
// A process handle; OpenProcess fails with 0.
using ProcessHandle = UniqueHandle<ProcessHandleTraits>;

}  // namespace kv::platform
