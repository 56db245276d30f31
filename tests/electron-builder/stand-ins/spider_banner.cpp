// TEST-ONLY stand-in for the SpiderBanner plug-in: shows no banner.
#include "nsis_plugin.h"


// SpiderBanner::Show /MODERN [/ICON file]
STANDIN_FUNCTION(Show) {
    wchar_t option[1024];
    while (lstrcmpiW(call.Peek(), L"/MODERN") == 0 || lstrcmpiW(call.Peek(), L"/ICON") == 0) {
        call.Pop(option);
        if (lstrcmpiW(option, L"/ICON") == 0) call.Pop(option);
    }
}
