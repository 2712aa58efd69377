// The sources of a batch: files as given, the recordings of folders (those
// the parser's detection recognises, in name order; with subfolders when
// asked), and the paths read from standard input for "-". Relative paths are
// made absolute against the current folder.
#pragma once
#include <functional>
#include <string>
#include <vector>

// A file the arguments name: one named alone is a task whatever it holds;
// one found in a folder (nFolder: its folder's place in SourceList::folders,
// plus one) only when detection recognises it as a recording.
struct ListedSource {
    std::string strPath;
    size_t nFolder = 0;
};

struct SourceList {
    std::vector<ListedSource> files;
    std::vector<std::string> folders; // as given
    // A folder the walk never enters (the batch's output folder inside a
    // source folder: its outputs are no sources), set before listing.
    bool bSkipFolder = false;
    uint64_t nSkipDevice = 0;
    uint64_t nSkipInode = 0;
};

// Lists the files of the arguments without reading them (folders are walked
// by name); false with the usage error (a source that is not there, a folder
// that cannot be read or holds no file). Standard input as for
// CollectBatchSources.
bool ListBatchSources(const std::vector<std::string>& args, bool bRecursive, int nStdin,
                      const std::function<bool()>& interrupted, SourceList& list,
                      std::string& strError);

// Whether a file found in a folder is a recording (its first bytes are read).
bool IsRecording(const ListedSource& source);

// The usage error for a folder none of whose files is a recording.
std::string NoRecordingError(const std::string& strFolder, bool bRecursive);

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
