#include "lists/name_lists.h"

#include <new>
#include <utility>

namespace kv::lists {
namespace {

// The lists' room is static storage, but nothing runs constructors or
// destructors of static objects in a library without a run-time: the entry
// function makes and ends the lists itself. Static room cannot run out, so
// the load never fails and no export meets a list that does not exist.
alignas(ProcessList) unsigned char processListRoom[sizeof(ProcessList)];
alignas(WindowFilterList) unsigned char windowFilterListRoom[sizeof(WindowFilterList)];
ProcessList* theProcessList = nullptr;
WindowFilterList* theWindowFilterList = nullptr;

}  // namespace

void CreateLists() noexcept {
    theProcessList = ::new (static_cast<void*>(processListRoom)) ProcessList();
    theWindowFilterList = ::new (static_cast<void*>(windowFilterListRoom)) WindowFilterList();
}

void DestroyLists() noexcept {
    ClearAllLists();
    theProcessList->~ProcessList();
    theWindowFilterList->~WindowFilterList();
    theProcessList = nullptr;
    theWindowFilterList = nullptr;
}

ProcessList& processList() noexcept { return *theProcessList; }
WindowFilterList& windowFilterList() noexcept { return *theWindowFilterList; }

void AddToProcessList(const char* exeName) noexcept {
    // No copy, no entry: the list stays as it was. A copy that finds no
    // room in the list is released again.
    OwnedString name;
    if (name.Assign(exeName)) (void)theProcessList->Append(std::move(name));
}

void AddToWindowFilterList(const char* className, const char* windowTitle,
                           bool includeOwned) noexcept {
    WindowFilter filter;
    if (MakeWindowFilter(className, windowTitle, includeOwned, filter)) {
        (void)theWindowFilterList->Append(std::move(filter));
    }
}

void ClearProcessList() noexcept { theProcessList->Clear(); }
void ClearWindowFilterList() noexcept { theWindowFilterList->Clear(); }

void ClearAllLists() noexcept {
    ClearProcessList();
    ClearWindowFilterList();
}

}  // namespace kv::lists
