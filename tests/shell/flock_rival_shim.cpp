// Test-only, preloaded into a booth: before the booth's first flock of a
// booth.lock another process takes the file, as another start would that
// found it a moment after it was made and took it for a left-over: a child
// opens the file anew, locks it and keeps it until the booth ends. With
// $LUMORA_RIVAL_MAKES_ITS_OWN set it removes the file first and makes and
// locks its own in its place. The child's pid goes to the file named by
// $LUMORA_RIVAL_PID_FILE.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Flock = int (*)(int, int);

Flock realFlock() {
    static const Flock real = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
    return real;
}

// Whether fd is a regular file named booth.lock; its path goes to path.
bool lockFilePath(int fd, char* path, size_t size) {
    struct stat entry {};
    if (::fstat(fd, &entry) != 0 || !S_ISREG(entry.st_mode)) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, path, size - 1);
    if (length <= 0) return false;
    path[length] = '\0';
    constexpr char kName[] = "/booth.lock";
    const size_t nameLength = sizeof kName - 1;
    return size_t(length) >= nameLength && std::strcmp(path + length - nameLength, kName) == 0;
}

void lockFirst(const char* path) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    const pid_t parent = ::getpid();
    const pid_t rival = ::fork();
    if (rival == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        const bool ownFile = std::getenv("LUMORA_RIVAL_MAKES_ITS_OWN") != nullptr;
        if (ownFile) ::unlink(path);
        const int fd = ownFile ? ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
                               : ::open(path, O_RDONLY | O_CLOEXEC);
        const char locked = fd >= 0 && realFlock()(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
        if (::write(ready[1], &locked, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char locked = 0;
    if (rival > 0 && ::read(ready[0], &locked, 1) == 1 && locked) {
        if (const char* name = std::getenv("LUMORA_RIVAL_PID_FILE")) {
            const int out = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            char number[32];
            const int length = std::snprintf(number, sizeof number, "%d", int(rival));
            if (out >= 0 && ::write(out, number, size_t(length)) == length) ::close(out);
        }
    }
    ::close(ready[0]);
}

}  // namespace

extern "C" int flock(int fd, int operation) {
    static std::atomic<bool> done{false};
    char path[4096];
    if (!done.load() && lockFilePath(fd, path, sizeof path) && !done.exchange(true))
        lockFirst(path);
    return realFlock()(fd, operation);
}
