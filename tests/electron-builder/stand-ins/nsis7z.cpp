// TEST-ONLY stand-in for the Nsis7z plug-in: the app package is not
// extracted. One marker file takes its place in the output folder, so that
// the template's copy of the extracted files has something to copy.
#include "nsis_plugin.h"


STANDIN_FUNCTION(Extract) {
    wchar_t ignored[1024];
    call.Pop(ignored);  // the archive
    HANDLE marker = CreateFileW(L"korvel-stand-in-extract.txt", GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
}
