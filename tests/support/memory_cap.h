#pragma once

// Runs a piece of code in a child process whose address space may grow by a
// fixed amount only, to pin the peak memory of a reader on hostile input
// without timing anything. The sanitizers reserve terabytes of shadow memory,
// so under them the cap cannot be set and callers skip.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <new>

namespace velqor::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kCanCapMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
inline constexpr bool kCanCapMemory = false;
#else
inline constexpr bool kCanCapMemory = true;
#endif
#else
inline constexpr bool kCanCapMemory = true;
#endif

// How the capped child ended.
enum class CappedRun { Passed, Failed, OutOfMemory, Crashed };

// The address space this process has mapped now, in bytes.
inline std::size_t MappedBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long pages = 0;
    const int got = std::fscanf(f, "%lu", &pages);
    std::fclose(f);
    return got == 1 ? pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Runs body in a child whose address space may grow by at most `extra` bytes
// over what is mapped at the fork: Passed when body returns true, Failed when
// false, OutOfMemory when an allocation was refused.
inline CappedRun RunWithMemoryCap(std::size_t extra, const std::function<bool()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit cap{MappedBytes() + extra, MappedBytes() + extra};
        if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(4);
        int code = 3;
        try {
            code = body() ? 0 : 1;
        } catch (const std::bad_alloc&) {
            code = 2;
        }
        _exit(code);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return CappedRun::Crashed;
    }
    switch (WEXITSTATUS(status)) {
        case 0:
            return CappedRun::Passed;
        case 1:
            return CappedRun::Failed;
        case 2:
            return CappedRun::OutOfMemory;
        default:
            return CappedRun::Crashed;
    }
}

}  // namespace velqor::test
