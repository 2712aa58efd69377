// TaskNaming: the output a new task gets, as the application names it:
// <folder>/<source name without its extension>.<format>, or, when that name
// is in a task, on disk or the source itself, the first free
// <name>(n).<format>. A source asked for the same output twice is one task.
#pragma once
#include <map>
#include <memory>
#include <string>

class ConvertFile;
class ConvertManager;

class TaskNaming {
public:
    explicit TaskNaming(ConvertManager& manager);

    // The task for the source (its path and its file name) into the folder in
    // the format, named but not yet added to the engine; null when the source
    // already has a task for that output (bDuplicate set), or when no free name
    // exists or a path does not fit the task's fields.
    std::shared_ptr<ConvertFile> MakeTask(const std::string& strSource, const std::string& strName,
                                          const std::string& strDir, const std::string& strFormat,
                                          bool* pbDuplicate = nullptr);

    // The output path; empty when no free name exists.
    std::string MakeOutputPath(const std::string& strSource, const std::string& strDir,
                               const std::string& strBase, const std::string& strFormat,
                               bool bPlainIsFree);

private:
    ConvertManager& m_manager;
    // The last number given to each name: the next search starts past it.
    std::map<std::string, int> m_counters;
};
