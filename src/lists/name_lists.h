// The two lists the host fills: executable names and window filters. One of
// each exists per loaded library; both start empty at load and are emptied
// at unload. Nothing guards them: the host calls from one thread at a time.
#pragma once

#include <new>
#include <string>
#include <vector>

#include "lists/window_filter.h"

namespace kv::lists {

// An ordered list, oldest entry first, that is appended to and cleared.
// An append that runs out of memory leaves the list as it was, so every
// entry is always complete.
template <class Entry>
class AppendOnlyList {
public:
    using const_iterator = typename std::vector<Entry>::const_iterator;

    // False when the memory for the entry could not be had.
    bool Append(Entry&& entry) noexcept {
        try {
            entries_.push_back(std::move(entry));
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    // Releases every entry and the list's storage; the list stays usable.
    void Clear() noexcept { std::vector<Entry>().swap(entries_); }

    [[nodiscard]] const_iterator begin() const noexcept { return entries_.begin(); }
    [[nodiscard]] const_iterator end() const noexcept { return entries_.end(); }
    [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
    [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }

private:
    std::vector<Entry> entries_;
};

using ProcessList = AppendOnlyList<std::string>;
using WindowFilterList = AppendOnlyList<WindowFilter>;

ProcessList& processList() noexcept;
WindowFilterList& windowFilterList() noexcept;

// Appends a copy of exeName, stored exactly as given.
void AddToProcessList(const char* exeName) noexcept;
// Appends the filter made of the three values.
void AddToWindowFilterList(const char* className, const char* windowTitle,
                           int includeOwned) noexcept;
void ClearProcessList() noexcept;
void ClearWindowFilterList() noexcept;
// The process list first, then the window filter list.
void ClearAllLists() noexcept;

}  // namespace kv::lists
