// Owners for the handles the library opens, so that every path releases
// them. Each kind is its own type, invalid at the one value its operation
// fails with, and closed by the CloseHandle of its kind.
#pragma once

#include "platform/platform.h"

namespace kv::platform {

// Owns one handle of a kind from the moment the operation that made it
// returns. A move hands the handle over: the owner moved from holds none
// and closes nothing; an owner that is moved into closes its own first.
template <class Handle, Handle kInvalid>
class UniqueHandle {
public:
    explicit UniqueHandle(Handle handle) noexcept : handle_(handle) {}
    ~UniqueHandle() { Close(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = other.Release();
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    [[nodiscard]] bool valid() const noexcept { return handle_ != kInvalid; }
    // Lent to an operation; the owner still closes it.
    [[nodiscard]] Handle get() const noexcept { return handle_; }

private:
    void Close() noexcept {
        if (valid()) CloseHandle(handle_);
    }
    Handle Release() noexcept {
        const Handle handle = handle_;
        handle_ = kInvalid;
        return handle;
    }

    Handle handle_;
};

// A Tool Help snapshot; CreateToolhelp32Snapshot fails with INVALID_HANDLE_VALUE.
using UniqueSnapshot = UniqueHandle<SnapshotHandle, kInvalidSnapshot>;
// A process handle; OpenProcess fails with 0.
using UniqueProcess = UniqueHandle<ProcessHandle, kNoProcess>;

}  // namespace kv::platform
