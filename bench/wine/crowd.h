// The benchmark's helper processes: copies of bench_sleeper.exe (beside the
// benchmark) under names of their own, all in a job object that ends them
// when the benchmark ends, crash or not.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "report.h"

namespace bench {

class Crowd {
public:
    Crowd() {
        job_ = CreateJobObjectA(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        ready_ = CreateSemaphoreA(&inheritable, 0, 100000, nullptr);
        if (job_ == nullptr || ready_ == nullptr) Fail("no job object or semaphore");

        char path[MAX_PATH];
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string folder(path);
        folder.erase(folder.find_last_of('\\') + 1);
        sleeper_ = folder + "bench_sleeper.exe";
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        copies_ = std::string(temp) + "korvel-bench-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(copies_.c_str(), nullptr);
    }
    ~Crowd() {
        for (HANDLE process : processes_) {
            TerminateProcess(process, 1);
            CloseHandle(process);
        }
        CloseHandle(job_);
        CloseHandle(ready_);
        for (const auto& copy : copyPaths_) DeleteFileA(copy.c_str());
        RemoveDirectoryA(copies_.c_str());
    }

    // Starts `count` instances of the sleeper under `name` and waits until
    // each has said it runs. Returns their process handles.
    std::vector<HANDLE> Start(const std::string& name, int count) {
        const std::string program = CopyAs(name);
        std::vector<HANDLE> started;
        for (int i = 0; i < count; ++i) {
            std::string line = "\"" + program + "\" " +
                               std::to_string(reinterpret_cast<ULONG_PTR>(ready_));
            STARTUPINFOA startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION info{};
            if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE,
                                CREATE_SUSPENDED | DETACHED_PROCESS, nullptr, nullptr, &startup,
                                &info)) {
                Fail("cannot start a sleeper");
            }
            AssignProcessToJobObject(job_, info.hProcess);
            ResumeThread(info.hThread);
            CloseHandle(info.hThread);
            processes_.push_back(info.hProcess);
            started.push_back(info.hProcess);
        }
        for (int i = 0; i < count; ++i) {
            if (WaitForSingleObject(ready_, 30000) != WAIT_OBJECT_0) Fail("a sleeper never ran");
        }
        return started;
    }

    // Waits until every given process has ended, then forgets them.
    bool WaitEnded(const std::vector<HANDLE>& ended, DWORD timeoutMs) {
        bool all = true;
        for (std::size_t i = 0; i < ended.size(); i += MAXIMUM_WAIT_OBJECTS) {
            const DWORD n = static_cast<DWORD>(std::min<std::size_t>(MAXIMUM_WAIT_OBJECTS,
                                                                     ended.size() - i));
            all = WaitForMultipleObjects(n, ended.data() + i, TRUE, timeoutMs) < WAIT_OBJECT_0 + n &&
                  all;
        }
        for (HANDLE process : ended) {
            processes_.erase(std::remove(processes_.begin(), processes_.end(), process),
                             processes_.end());
            CloseHandle(process);
        }
        return all;
    }

private:
    std::string CopyAs(const std::string& name) {
        const std::string target = copies_ + "\\" + name;
        if (std::find(copyPaths_.begin(), copyPaths_.end(), target) == copyPaths_.end()) {
            if (!CopyFileA(sleeper_.c_str(), target.c_str(), FALSE)) Fail("cannot copy the sleeper");
            copyPaths_.push_back(target);
        }
        return target;
    }

    HANDLE job_ = nullptr;
    HANDLE ready_ = nullptr;
    std::string sleeper_, copies_;
    std::vector<std::string> copyPaths_;
    std::vector<HANDLE> processes_;
};

}  // namespace bench
