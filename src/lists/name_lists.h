// The two lists the host fills: executable names and window filters. One of
// each exists per loaded library: the entry function creates both, empty, at
// load and destroys them at unload; every other function here needs them in
// existence. Nothing guards them: the host calls from one thread at a time.
#pragma once

#include "common/growable_array.h"
#include "common/owned_string.h"
#include "lists/window_filter.h"

namespace kv::lists {

// Ordered lists, oldest entry first, that are appended to and cleared. An
// append that runs out of memory leaves its list as it was, so every entry
// is always complete.
using ProcessList = GrowableArray<OwnedString>;
using WindowFilterList = GrowableArray<WindowFilter>;

// At load: both lists, empty. Needs no memory, so it cannot fail.
void CreateLists() noexcept;
// At unload: ClearAllLists, then both list objects are destroyed.
void DestroyLists() noexcept;

ProcessList& processList() noexcept;
WindowFilterList& windowFilterList() noexcept;

// Appends a copy of exeName, stored exactly as given.
void AddToProcessList(const char* exeName) noexcept;
// Appends the filter made of the three values.
void AddToWindowFilterList(const char* className, const char* windowTitle,
                           bool includeOwned) noexcept;
void ClearProcessList() noexcept;
void ClearWindowFilterList() noexcept;
// The process list first, then the window filter list.
void ClearAllLists() noexcept;

}  // namespace kv::lists
