// Marks the one running instance of the program for the user: a lock file
// in the user's runtime folder, held with flock for the life of the process.
#pragma once
#include <string>

// The lock file of the named program for the current user.
std::string SingleInstanceLockPath(const char* szName);

// Takes the lock: 1 when this process holds it now, 0 when another process
// holds it, -1 when the lock file cannot be opened (no instance test then).
// The descriptor stays open (and the lock held) until the process ends.
int AcquireSingleInstance(const std::string& strLockPath);
