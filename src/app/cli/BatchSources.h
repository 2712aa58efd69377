// The sources of a batch: files as given, the recordings of folders (those
// the parser's detection recognises, in name order; with subfolders when
// asked), and the paths read from standard input for "-". Relative paths are
// made absolute against the current folder.
#pragma once
#include <functional>
#include <string>
#include <vector>

// Adds the sources of the arguments to sources; false with the usage error
// (a source that is not there, a folder without recordings). "-" reads the
// descriptor nStdin; while it waits there, interrupted() is asked every
// tenth of a second, and true from it ends the reading (false, no error).
bool CollectBatchSources(const std::vector<std::string>& args, bool bRecursive, int nStdin,
                         const std::function<bool()>& interrupted,
                         std::vector<std::string>& sources, std::string& strError);

// The path made absolute against the current folder (a path already absolute
// as it is).
std::string AbsolutePath(const std::string& strPath);
