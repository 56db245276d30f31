#include "lists/name_lists.h"

#include <utility>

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
    // No copy, no entry: the list stays as it was. A copy that finds no
    // room in the list is released again.
    OwnedString name;
    if (name.Assign(exeName)) (void)theProcessList.Append(std::move(name));
}

void AddToWindowFilterList(const char* className, const char* windowTitle,
                           int includeOwned) noexcept {
    WindowFilter filter;
    if (MakeWindowFilter(className, windowTitle, includeOwned, filter)) {
        (void)theWindowFilterList.Append(std::move(filter));
    }
}

void ClearProcessList() noexcept { theProcessList.Clear(); }
void ClearWindowFilterList() noexcept { theWindowFilterList.Clear(); }

void ClearAllLists() noexcept {
    ClearProcessList();
    ClearWindowFilterList();
}

}  // namespace kv::lists
