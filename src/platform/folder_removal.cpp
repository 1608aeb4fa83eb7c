#include "platform/folder_removal.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace FolderRemoval {

namespace {

// Each level keeps its directory buffer on the stack, and a handler may run
// on any thread's stack.
constexpr int kMaxDepth = 16;
// Entries removed while the folder is read may hide others from the same
// read; a few reads from the start find them.
constexpr int kMaxPasses = 4;

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool removeEntryAt(int parent, const char* name, unsigned char type, int depth);

// Empties the open folder fd except for keep; true when nothing else is left.
bool emptyFolder(int fd, const char* keep, int depth) {
    bool complete = false;
    for (int pass = 0; pass < kMaxPasses && !complete; ++pass) {
        if (::lseek(fd, 0, SEEK_SET) != 0) return false;
        complete = true;
        alignas(dirent64) char buffer[2048];
        for (;;) {
            const ssize_t read = ::getdents64(fd, buffer, sizeof buffer);
            if (read < 0) return false;
            if (read == 0) break;
            for (ssize_t offset = 0; offset < read;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
                offset += entry->d_reclen;
                if (isDotOrDotDot(entry->d_name)) continue;
                if (keep && std::strcmp(entry->d_name, keep) == 0) continue;
                if (!removeEntryAt(fd, entry->d_name, entry->d_type, depth)) complete = false;
            }
        }
    }
    return complete;
}

bool removeFolderAt(int parent, const char* name, const char* lastEntry, int depth) {
    if (depth > kMaxDepth) return false;
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    bool emptied = emptyFolder(fd, lastEntry, depth);
    if (emptied && lastEntry && ::unlinkat(fd, lastEntry, 0) != 0 && errno != ENOENT)
        emptied = false;
    bool removed = emptied && (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
    // A worker still writing may add a file between the emptying and the
    // removal; the folder, its marker gone, would be left to no sweep.
    for (int pass = 0; emptied && !removed && errno == ENOTEMPTY && pass < kMaxPasses; ++pass) {
        emptied = emptyFolder(fd, nullptr, depth);
        removed = emptied && (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
    }
    ::close(fd);
    return removed;
}

bool removeEntryAt(int parent, const char* name, unsigned char type, int depth) {
    if (type == DT_DIR) return removeFolderAt(parent, name, nullptr, depth + 1);
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
    // A file system that does not tell the type: a folder refuses unlink.
    if (type == DT_UNKNOWN && errno == EISDIR)
        return removeFolderAt(parent, name, nullptr, depth + 1);
    return false;
}

}  // namespace

bool removeTree(const char* path, const char* lastEntry) {
    if (!path || !*path) return false;
    const int saved = errno;
    const bool removed = removeFolderAt(AT_FDCWD, path, lastEntry, 0);
    errno = saved;
    return removed;
}

}  // namespace FolderRemoval
