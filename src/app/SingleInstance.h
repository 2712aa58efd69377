// Marks the one running instance of the program for the user: a lock file
// in the user's runtime folder, held with flock for the life of the process,
// and a local socket beside it on which a later start asks for the window
// and hands over the files it was started with.
#pragma once
#include <string>
#include <vector>

// The lock file of the named program for the current user.
std::string SingleInstanceLockPath(const char* szName);

// Takes the lock: 1 when this process holds it now, 0 when another process
// holds it, -1 when the lock file cannot be opened (no instance test then).
// The descriptor stays open (and the lock held) until the process ends.
int AcquireSingleInstance(const std::string& strLockPath);

// The socket through which a later start asks the running instance to show
// its window: beside the lock file.
std::string SingleInstanceSocketPath(const char* szName);

// In the instance that holds the lock: a listening, non-blocking socket at the
// path (a stale socket of this user's is replaced); -1 when none can be made.
int ListenForLaterStarts(const std::string& strSocketPath);

// In the listening instance: takes one waiting connection; true when it came
// from a process of this user (a later start), false for none or a stranger.
bool AcceptLaterStart(int nListenFd);
// The same, with the whole paths of the files the later start hands over
// added to files (waits a moment at most for them).
bool AcceptLaterStart(int nListenFd, std::vector<std::string>* pFiles);

// In a later start: tells the running instance (whose socket must belong to
// this user) to show its window; never waits. True when the request went out.
bool AskRunningInstanceToShow(const std::string& strSocketPath);
// The same, and hands over files (whole paths) for the instance to open.
bool AskRunningInstanceToOpen(const std::string& strSocketPath,
                              const std::vector<std::string>& files);
