// TEST-ONLY stand-in for the WinShell plug-in: takes its arguments, does nothing.
#include "nsis_plugin.h"


STANDIN_FUNCTION(SetLnkAUMI) {
    wchar_t ignored[1024];
    call.Pop(ignored);  // link
    call.Pop(ignored);  // app user model id
}

STANDIN_FUNCTION(UninstShortcut) {
    wchar_t ignored[1024];
    call.Pop(ignored);
}

STANDIN_FUNCTION(UninstAppUserModelId) {
    wchar_t ignored[1024];
    call.Pop(ignored);
}
