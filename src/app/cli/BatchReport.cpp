#include "app/cli/BatchReport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/cli/BatchJson.h"
#include "app/cli/BatchOptions.h"
#include "app/cli/JsonValue.h"

namespace {

// Reports larger than this are no report of ours: a batch of 100,000 tasks
// stays far below it.
const long kMaxReportBytes = 256L * 1024 * 1024;

const char kKind[] = "videoconvert report";

struct TypeName {
    int nType;
    const char* szName;
};
// The recognised formats by the parser's stream types; the makers' own
// recording formats are told by their number.
const TypeName kTypeNames[] = {
    {7, "PS"},           {8, "JQV"},           {9, "ASF"},           {12, "TS"},
    {13, "JQV"},         {14, "AVI"},          {15, "MP4"},          {17, "WAV"},
    {18, "FLV"},         {19, "Matroska"},     {21, "MPEG-4 video"}, {22, "H.264 video"},
    {23, "H.265 video"}, {25, "MPEG-2 video"}, {26, "SVAC video"},   {30, "RealMedia"},
    {31, "PS"},          {194, "JQV"},
};

std::string TypeText(int nType)
{
    if (nType == 0)
        return "null";
    for (const TypeName& name : kTypeNames)
        if (name.nType == nType)
            return JsonString(name.szName);
    return JsonString("recorder format " + std::to_string(nType));
}

std::string FileObject(const std::string& strPath, const HashedFile& file, bool bHead)
{
    std::string strObject = "{\"path\":" + JsonString(strPath);
    if (file.bKnown) {
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(file.nModifiedNs)));
        strObject += ",\"size\":" + std::to_string(file.nSize) +
                     ",\"modified\":" + JsonString(UtcText(modified)) +
                     ",\"modifiedNs\":" + std::to_string(file.nModifiedNs) +
                     ",\"sha256\":" + JsonString(file.strSha256);
        if (bHead)
            strObject += ",\"headSha256\":" + JsonString(file.strHeadSha256);
    } else {
        strObject += ",\"size\":null,\"sha256\":null";
    }
    return strObject + "}";
}

HashedFile ReadFileObject(const JsonValue& value)
{
    HashedFile file;
    if (!value.IsObject() || !value["sha256"].IsString())
        return file;
    file.bKnown = true;
    file.nSize = uint64_t(value["size"].Integer());
    file.nModifiedNs = value["modifiedNs"].Integer();
    file.strSha256 = value["sha256"].strValue;
    file.strHeadSha256 = value["headSha256"].strValue;
    return file;
}

// The output an interrupted task left, as a later run checks it before it
// goes on in it: which file it is (numbers as text: they use all 64 bits),
// its length and times, and the CRC-32 of its last 64 KiB.
std::string KeptObject(const TaskFiles::KeptOutput& kept)
{
    const Kavro::Platform::FileIdentity& f = kept.file;
    auto text = [](uint64_t n) { return JsonString(std::to_string(n)); };
    return "{\"device\":" + text(f.device) + ",\"inode\":" + text(f.inode) +
           ",\"fileSystem\":" + text(f.fileSystem) + ",\"size\":" + std::to_string(f.size) +
           ",\"modifiedSec\":" + std::to_string(f.modifiedSec) +
           ",\"modifiedNsec\":" + std::to_string(f.modifiedNsec) +
           ",\"hasBirth\":" + (f.bHasBirth ? "true" : "false") +
           ",\"bornSec\":" + std::to_string(f.bornSec) +
           ",\"bornNsec\":" + std::to_string(f.bornNsec) +
           ",\"folderDevice\":" + text(kept.folder.device) +
           ",\"folderFileSystem\":" + text(kept.folder.fileSystem) +
           ",\"tailCrc\":" + std::to_string(kept.nTailCrc) + "}";
}

bool ReadKeptObject(const JsonValue& value, TaskFiles::KeptOutput& kept)
{
    if (!value.IsObject() || !value["size"].IsNumber() || !value["inode"].IsString())
        return false;
    auto number = [&value](const char* szName) {
        return uint64_t(std::strtoull(value[szName].strValue.c_str(), nullptr, 10));
    };
    Kavro::Platform::FileIdentity& f = kept.file;
    f.device = number("device");
    f.inode = number("inode");
    f.fileSystem = number("fileSystem");
    f.size = value["size"].Integer();
    f.modifiedSec = value["modifiedSec"].Integer();
    f.modifiedNsec = value["modifiedNsec"].Integer();
    f.bHasBirth = value["hasBirth"].bValue;
    f.bornSec = value["bornSec"].Integer();
    f.bornNsec = value["bornNsec"].Integer();
    kept.folder.device = number("folderDevice");
    kept.folder.fileSystem = number("folderFileSystem");
    kept.nTailCrc = uint32_t(value["tailCrc"].Integer());
    return f.size >= 0;
}

} // namespace

std::string UtcText(std::chrono::system_clock::time_point at)
{
    if (at == std::chrono::system_clock::time_point())
        return std::string();
    const auto nMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const time_t nSeconds = time_t(nMs / 1000);
    struct tm utc = {};
    gmtime_r(&nSeconds, &utc);
    char szText[64];
    std::snprintf(szText, sizeof szText, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  int(nMs % 1000));
    return szText;
}

BatchReport::BatchReport(const std::string& strPath, const std::string& strBatch,
                         const std::string& strFormat, const std::string& strFolder)
    : m_strPath(strPath), m_strBatch(strBatch), m_strFormat(strFormat), m_strFolder(strFolder),
      m_started(std::chrono::system_clock::now())
{
}

bool BatchReport::Load(std::string& strError)
{
    FILE* pFile = std::fopen(m_strPath.c_str(), "rb");
    if (!pFile)
        return true; // the first run of the batch
    std::string strText;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pFile)) > 0 &&
           long(strText.size()) <= kMaxReportBytes)
        strText.append(buffer, n);
    std::fclose(pFile);
    std::string strWhy;
    std::unique_ptr<JsonValue> pReport;
    if (long(strText.size()) > kMaxReportBytes)
        strWhy = "too large";
    else
        pReport = JsonValue::Parse(strText, strWhy);
    if (!pReport || !pReport->IsObject() || (*pReport)["kind"].strValue != kKind ||
        !(*pReport)["tasks"].IsArray()) {
        strError = "report '" + m_strPath + "' is damaged or not a report of this program" +
                   (strWhy.empty() ? "" : " (" + strWhy + ")");
        return false;
    }
    if ((*pReport)["batch"].strValue != m_strBatch) {
        strError = "report '" + m_strPath +
                   "' belongs to another batch (another format, output folder or sources)";
        return false;
    }
    for (const JsonValue& task : (*pReport)["tasks"].items) {
        const JsonValue& source = task["source"];
        if (!source.IsObject() || !source["path"].IsString()) {
            strError = "report '" + m_strPath + "' is damaged (a task without its source)";
            return false;
        }
        ReportedTask earlier;
        earlier.strState = task["state"].strValue;
        earlier.source = ReadFileObject(source);
        earlier.strOutput = task["output"]["path"].strValue;
        earlier.output = ReadFileObject(task["output"]);
        earlier.nVideoFrames = task["pictures"].Integer();
        earlier.nAudioFrames = task["soundFrames"].Integer();
        earlier.nAudioMs = int64_t(task["soundSeconds"].dValue * 1000 + 0.5);
        earlier.strReasonKey = task["reasonKey"].strValue;
        earlier.bHasKept = ReadKeptObject(task["resume"], earlier.kept);
        m_earlier[source["path"].strValue] = earlier;
    }
    return true;
}

const ReportedTask* BatchReport::Earlier(const std::string& strSource) const
{
    auto it = m_earlier.find(strSource);
    return it == m_earlier.end() ? nullptr : &it->second;
}

void BatchReport::SetHashes(int nNumber, const std::shared_ptr<BatchHasher>& pHasher)
{
    m_hashes[nNumber] = pHasher;
}

std::string BatchReport::TaskObject(const BatchTask& task) const
{
    auto itHash = m_hashes.find(task.nNumber);
    const BatchHasher* pHasher = itHash == m_hashes.end() ? nullptr : itHash->second.get();
    std::string strObject = "{\"task\":" + std::to_string(task.nNumber);
    strObject +=
        ",\"source\":" + FileObject(task.strSource, pHasher ? pHasher->source : HashedFile(), true);
    strObject += ",\"detected\":" + TypeText(pHasher ? pHasher->nDetectedType : 0);
    // What hashing read beyond the task's own reads (none for most files).
    if (pHasher && !task.bSkipped)
        strObject += ",\"hashReadBack\":{\"source\":" + std::to_string(pHasher->nSourceReadBack) +
                     ",\"output\":" + std::to_string(pHasher->nOutputReadBack) + "}";
    if (pHasher && pHasher->output.bKnown)
        strObject += ",\"output\":" + FileObject(task.strOutput, pHasher->output, false);
    else
        strObject += ",\"output\":null";
    strObject += "," + JsonTaskResult(task);
    if (task.bHasKept && !task.Finished() && !task.Failed())
        strObject += ",\"resume\":" + KeptObject(task.kept);
    strObject += ",\"started\":" + (task.bStarted ? JsonString(UtcText(task.startedAt)) : "null");
    strObject += ",\"ended\":" + (task.bEnded && task.endedAt.time_since_epoch().count() != 0
                                      ? JsonString(UtcText(task.endedAt))
                                      : std::string("null"));
    return strObject + "}";
}

bool BatchReport::Write(const std::vector<BatchTask>& tasks, int nStatus, bool bNow)
{
    const auto now = std::chrono::steady_clock::now();
    if (!bNow && m_bWritten && now - m_lastWrite < std::chrono::seconds(1))
        return true;
    m_lastWrite = now;
    m_bWritten = true;
    std::string strText =
        "{\"kind\":" + JsonString(kKind) +
        ",\"program\":" + JsonString(BatchVersion().substr(0, BatchVersion().size() - 1)) +
        ",\n\"batch\":" + JsonString(m_strBatch) + ",\n\"format\":" + JsonString(m_strFormat) +
        ",\n\"outputFolder\":" + JsonString(m_strFolder) +
        ",\n\"started\":" + JsonString(UtcText(m_started)) +
        ",\n\"updated\":" + JsonString(UtcText(std::chrono::system_clock::now())) +
        ",\n\"status\":" + (nStatus < 0 ? "null" : std::to_string(nStatus)) + ",\n\"tasks\":[";
    for (size_t i = 0; i < tasks.size(); ++i)
        strText += (i ? ",\n" : "\n") + TaskObject(tasks[i]);
    strText += "\n]}\n";

    // A whole file under a temporary name beside it, then renamed over it.
    const std::string strTemp = m_strPath + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(strTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t nDone = 0;
    bool bOk = true;
    while (nDone < strText.size()) {
        const ssize_t n = ::write(fd, strText.data() + nDone, strText.size() - nDone);
        if (n <= 0) {
            bOk = false;
            break;
        }
        nDone += size_t(n);
    }
    bOk = ::fsync(fd) == 0 && bOk;
    bOk = ::close(fd) == 0 && bOk;
    if (!bOk || ::rename(strTemp.c_str(), m_strPath.c_str()) != 0) {
        ::unlink(strTemp.c_str());
        return false;
    }
    return true;
}
