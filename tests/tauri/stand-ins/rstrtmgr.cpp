// TEST-ONLY stand-in for Windows' Restart Manager (rstrtmgr.dll): Wine 8's
// is a stub whose RmGetList never reports a process, so the check in
// Tauri's template would never see the app. This one knows the files
// registered in a session and reports every process whose executable is
// one of them; RmShutdown terminates those processes (exit code 1) at once.
// Windows' Restart Manager first sends a GUI program WM_QUERYENDSESSION and
// WM_ENDSESSION and a console program a close event, and terminates only
// what is left; this one does not. Loaded with WINEDLLOVERRIDES=rstrtmgr=n.
// Never shipped.
#include <windows.h>
#include <restartmanager.h>
#include <tlhelp32.h>

// winerror.h values that MinGW's headers lack.
#ifndef ERROR_MAX_SESSIONS_REACHED
#define ERROR_MAX_SESSIONS_REACHED 353
#endif
#ifndef ERROR_FAIL_SHUTDOWN
#define ERROR_FAIL_SHUTDOWN 351
#endif

namespace {

constexpr int kSessions = 8;
constexpr int kFiles = 8;

struct Session {
    bool open;
    int files;
    wchar_t file[kFiles][MAX_PATH];
};
Session sessions[kSessions];

Session* Find(DWORD handle) {
    return handle < kSessions && sessions[handle].open ? &sessions[handle] : nullptr;
}

// Calls back for every process whose executable is a registered file.
template <typename Visit>
int ForEachHolder(const Session& session, Visit visit) {
    int count = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                                     entry.th32ProcessID);
        if (process == nullptr) continue;
        wchar_t image[MAX_PATH];
        DWORD size = MAX_PATH;
        if (QueryFullProcessImageNameW(process, 0, image, &size)) {
            for (int i = 0; i < session.files; ++i) {
                if (lstrcmpiW(image, session.file[i]) == 0) {
                    visit(process, entry);
                    ++count;
                    break;
                }
            }
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return count;
}

}  // namespace

extern "C" {

__declspec(dllexport) DWORD WINAPI RmStartSession(DWORD* handle, DWORD, WCHAR* key) {
    for (DWORD i = 1; i < kSessions; ++i) {
        if (sessions[i].open) continue;
        sessions[i] = Session{};
        sessions[i].open = true;
        *handle = i;
        if (key) wsprintfW(key, L"korvel-standin-%lu", i);
        return ERROR_SUCCESS;
    }
    return ERROR_MAX_SESSIONS_REACHED;
}

__declspec(dllexport) DWORD WINAPI RmEndSession(DWORD handle) {
    Session* session = Find(handle);
    if (!session) return ERROR_INVALID_HANDLE;
    session->open = false;
    return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI RmRegisterResources(DWORD handle, UINT files, LPCWSTR names[],
                                                       UINT, RM_UNIQUE_PROCESS[], UINT, LPCWSTR[]) {
    Session* session = Find(handle);
    if (!session) return ERROR_INVALID_HANDLE;
    for (UINT i = 0; i < files; ++i) {
        if (session->files == kFiles) return ERROR_OUTOFMEMORY;
        if (!GetFullPathNameW(names[i], MAX_PATH, session->file[session->files], nullptr))
            return ERROR_BAD_ARGUMENTS;
        ++session->files;
    }
    return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI RmGetList(DWORD handle, UINT* needed, UINT* count,
                                             RM_PROCESS_INFO apps[], LPDWORD reasons) {
    Session* session = Find(handle);
    if (!session || !needed || !count) return ERROR_INVALID_PARAMETER;
    UINT room = apps ? *count : 0, filled = 0;
    UINT found = ForEachHolder(*session, [&](HANDLE process, const PROCESSENTRY32W& entry) {
        if (filled >= room) return;
        RM_PROCESS_INFO& app = apps[filled++];
        app = RM_PROCESS_INFO{};
        app.Process.dwProcessId = entry.th32ProcessID;
        FILETIME created, exited, kernel, user;
        if (GetProcessTimes(process, &created, &exited, &kernel, &user)) app.Process.ProcessStartTime = created;
        lstrcpynW(app.strAppName, entry.szExeFile, CCH_RM_MAX_APP_NAME);
        app.ApplicationType = RmUnknownApp;
        app.AppStatus = RmStatusRunning;
    });
    *needed = found;
    if (reasons) *reasons = RmRebootReasonNone;
    if (found > room) return ERROR_MORE_DATA;
    *count = found;
    return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI RmShutdown(DWORD handle, ULONG, RM_WRITE_STATUS_CALLBACK) {
    Session* session = Find(handle);
    if (!session) return ERROR_INVALID_HANDLE;
    bool all = true;
    ForEachHolder(*session, [&](HANDLE process, const PROCESSENTRY32W&) {
        if (!TerminateProcess(process, 1)) all = false;
        else WaitForSingleObject(process, 5000);
    });
    return all ? ERROR_SUCCESS : ERROR_FAIL_SHUTDOWN;
}

}  // extern "C"
