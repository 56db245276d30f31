#include "lists/name_lists.h"

#include <new>

namespace kv::lists {
namespace {

// Static storage: constructed empty before the library's entry function
// runs, destroyed after its detach handling has emptied them.
ProcessList theProcessList;
WindowFilterList theWindowFilterList;

}  // namespace

ProcessList& processList() noexcept { return theProcessList; }
WindowFilterList& windowFilterList() noexcept { return theWindowFilterList; }

void AddToProcessList(const char* exeName) noexcept {
    try {
        theProcessList.Append(std::string(exeName));
    } catch (const std::bad_alloc&) {
        // No copy, no entry: the list stays as it was.
    }
}

void AddToWindowFilterList(const char* className, const char* windowTitle,
                           int includeOwned) noexcept {
    if (auto filter = MakeWindowFilter(className, windowTitle, includeOwned)) {
        theWindowFilterList.Append(std::move(*filter));
    }
}

void ClearProcessList() noexcept { theProcessList.Clear(); }
void ClearWindowFilterList() noexcept { theWindowFilterList.Clear(); }

void ClearAllLists() noexcept {
    ClearProcessList();
    ClearWindowFilterList();
}

}  // namespace kv::lists
