// TEST-ONLY. What the stand-in plug-ins share: NSIS's calling convention for
// plug-in functions and its string stack (x86-unicode installers).
#pragma once
#include <windows.h>

namespace standin {

struct StackEntry {
    StackEntry* next;
    wchar_t text[1];
};

struct Call {
    int stringSize;
    wchar_t* variables;
    StackEntry** stackTop;

    // An empty string when the stack is empty, as NSIS's own plug-ins do.
    void Pop(wchar_t* out) const {
        out[0] = L'\0';
        StackEntry* top = *stackTop;
        if (top == nullptr) return;
        lstrcpynW(out, top->text, stringSize);
        *stackTop = top->next;
        GlobalFree(top);
    }
    const wchar_t* Peek() const { return *stackTop ? (*stackTop)->text : L""; }
    void Push(const wchar_t* text) const {
        auto* entry = static_cast<StackEntry*>(
            GlobalAlloc(GPTR, sizeof(StackEntry) + stringSize * sizeof(wchar_t)));
        if (entry == nullptr) return;
        lstrcpynW(entry->text, text, stringSize);
        entry->next = *stackTop;
        *stackTop = entry;
    }
    // index 0-9: $0-$9, 10-19: $R0-$R9
    void Set(int index, const wchar_t* text) const {
        lstrcpynW(variables + index * stringSize, text, stringSize);
    }
};

}  // namespace standin

#define STANDIN_FUNCTION(name)                                                            \
    static void name##Body(const standin::Call& call);                                    \
    extern "C" __declspec(dllexport) void __cdecl name(HWND, int stringSize, wchar_t* vars, \
                                                       standin::StackEntry** top, void*) { \
        name##Body(standin::Call{stringSize, vars, top});                                 \
    }                                                                                     \
    static void name##Body(const standin::Call& call)

