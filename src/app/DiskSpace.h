// Free space of a volume and its short "%.2fGB" / "%.2fMB" text, as the
// new-task and setup dialogs show it; the source can be replaced for tests.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

struct statvfs;

// The bytes of the volume holding the path that the caller can still write
// (the blocks reserved for root left out); false when the volume cannot be read.
bool GetDiskFreeBytes(const wchar_t* szPath, uint64_t* pFreeBytes);

// The caller's free bytes in a volume's figures.
uint64_t FreeBytesOf(const struct statvfs& vfs);

// Replaces the source GetDiskFreeBytes asks (path in the local 8-bit code
// page); an empty function restores the system's.
void SetDiskFreeSpaceSource(std::function<bool(const std::string&, uint64_t*)> source);

// Bytes as "%.2fGB" from one gigabyte on, else "%.2fMB"; bGigabytes tells which.
std::string FormatFreeSpace(uint64_t nBytes, bool* pGigabytes);
