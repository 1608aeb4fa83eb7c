#pragma once

// Removes a folder with everything in it using only calls that are safe in
// a signal handler (no allocation, no locks), so a process that a signal
// ends at once can still take its private files with it. Symbolic links are
// removed, never followed; folders nested deeper than a limit stay.
namespace FolderRemoval {

// Removes what is in path, then the entry named lastEntry directly in it
// (when given), then path itself; lastEntry stays while anything else could
// not be removed. True when path is gone afterwards (also when it was gone
// before).
bool removeTree(const char* path, const char* lastEntry = nullptr);

}  // namespace FolderRemoval
