// TEST-ONLY stand-in for the UAC plug-in's one function, UAC::_. It answers as
// an installer that already runs with administrator rights and was not
// started by an elevation (as under Wine, whose user is an administrator):
// so no second, elevated instance is ever started.
#include "nsis_plugin.h"


STANDIN_FUNCTION(_) {
    wchar_t request[64];
    call.Pop(request);
    int length = lstrlenW(request);
    bool toStack = length > 0 && request[length - 1] == L's';
    const wchar_t* answer = L"0";
    switch (request[0]) {
        case L'0':  // run elevated: $0 no error, $1 "already elevated", $3 an administrator
            call.Set(0, L"0");
            call.Set(1, L"2");
            call.Set(3, L"1");
            return;
        case L'2': answer = L"1"; break;  // is an administrator
        case L'3': answer = L"0"; break;  // is the inner (elevated) instance
        case L'6': answer = L"12288"; break;  // high integrity level
        default: return;  // notifications
    }
    if (toStack) call.Push(answer);
    else call.Set(0, answer);
}
