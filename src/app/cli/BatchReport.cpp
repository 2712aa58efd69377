#include "app/cli/BatchReport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/cli/BatchJson.h"
#include "app/cli/BatchOptions.h"

namespace {

// Reports larger than this plus kMaxTaskBytes a task are no report of ours:
// a task's account takes far less.
const uint64_t kMaxReportBytes = 256ULL * 1024 * 1024;
const uint64_t kMaxTaskBytes = 16 * 1024;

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

JsonObject TypeText(int nType)
{
    if (nType == 0)
        return nullptr;
    for (const TypeName& name : kTypeNames)
        if (name.nType == nType)
            return name.szName;
    return "recorder format " + std::to_string(nType);
}

JsonObject FileObject(const std::string& strPath, const HashedFile& file, bool bHead)
{
    JsonObject object;
    PutPath(object, "path", strPath);
    if (file.bKnown) {
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(file.nModifiedNs)));
        object["size"] = file.nSize;
        object["modified"] = UtcText(modified);
        object["modifiedNs"] = file.nModifiedNs;
        object["sha256"] = file.sha256.Hex();
        if (bHead)
            object["headSha256"] = file.headSha256.Hex();
    } else {
        object["size"] = nullptr;
        object["sha256"] = nullptr;
    }
    return object;
}

// The output an interrupted task left, as a later run checks it before it
// goes on in it: which file it is (numbers as text: they use all 64 bits),
// its length and times, and the CRC-32 of its last 64 KiB.
JsonObject KeptObject(const TaskFiles::KeptOutput& kept)
{
    const Kavro::Platform::FileIdentity& f = kept.file;
    auto text = [](uint64_t n) { return std::to_string(n); };
    JsonObject object;
    object["device"] = text(f.device);
    object["inode"] = text(f.inode);
    object["fileSystem"] = text(f.fileSystem);
    object["size"] = f.size;
    object["modifiedSec"] = f.modifiedSec;
    object["modifiedNsec"] = f.modifiedNsec;
    object["hasBirth"] = f.bHasBirth;
    object["bornSec"] = f.bornSec;
    object["bornNsec"] = f.bornNsec;
    object["folderDevice"] = text(kept.folder.device);
    object["folderFileSystem"] = text(kept.folder.fileSystem);
    object["tailCrc"] = kept.nTailCrc;
    return object;
}

} // namespace

int DetectedTypeOf(const std::string& strName)
{
    if (strName.empty())
        return 0; // null: nothing detected
    for (const TypeName& name : kTypeNames)
        if (strName == name.szName)
            return name.nType;
    const char kRecorder[] = "recorder format ";
    const size_t nPrefix = sizeof kRecorder - 1;
    if (strName.compare(0, nPrefix, kRecorder) != 0 || strName.size() == nPrefix ||
        strName.size() > nPrefix + 9)
        return -1;
    int nType = 0;
    for (size_t i = nPrefix; i < strName.size(); ++i) {
        if (strName[i] < '0' || strName[i] > '9')
            return -1;
        nType = nType * 10 + (strName[i] - '0');
    }
    // Written back the same: the number as TypeText writes it, and none of the
    // recognised formats'.
    return TypeText(nType) == JsonObject(strName) ? nType : -1;
}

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

BatchReport::~BatchReport()
{
    if (m_fdLock >= 0)
        ::close(m_fdLock);
    if (m_fdSpool >= 0)
        ::close(m_fdSpool);
}

bool BatchReport::Lock(std::string& strError)
{
    // The report itself is replaced at each write: the lock is on a file
    // that stays.
    const std::string strLock = m_strPath + ".lock";
    m_fdLock = ::open(strLock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (m_fdLock < 0) {
        strError = "cannot write report '" + m_strPath + "' (its lock '" + strLock + "')";
        return false;
    }
    if (::flock(m_fdLock, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_fdLock);
        m_fdLock = -1;
        strError = "report '" + m_strPath + "' is in use by another run";
        return false;
    }
    return true;
}

bool BatchReport::Load(const std::function<bool(const std::string&)>& wanted, size_t nSources,
                       const std::function<bool()>& interrupted, std::string& strError)
{
    BatchReportReader reader;
    const uint64_t nMaxBytes = kMaxReportBytes + kMaxTaskBytes * nSources;
    m_earlier.clear();
    // At most one account a source (but for a source told twice): the
    // array is not moved as it grows.
    m_earlier.reserve(nSources);
    const BatchReportReader::Result result =
        reader.Read(m_strPath, nMaxBytes, interrupted, [this, &wanted](ReportedTask&& task) {
            if (wanted(task.strSource))
                m_earlier.push_back({std::move(task), false});
        });
    // Sorted by source; of a source told twice, the last account holds.
    const auto bySource = [](const EarlierTask& a, const EarlierTask& b) {
        return a.task.strSource < b.task.strSource;
    };
    // A folder's report is in name order already.
    if (!std::is_sorted(m_earlier.begin(), m_earlier.end(), bySource))
        std::stable_sort(m_earlier.begin(), m_earlier.end(), bySource);
    auto itKept = m_earlier.begin();
    for (auto it = m_earlier.begin(); it != m_earlier.end(); ++it) {
        const auto itNext = it + 1;
        if (itNext != m_earlier.end() && itNext->task.strSource == it->task.strSource)
            continue;
        if (itKept != it)
            *itKept = std::move(*it);
        ++itKept;
    }
    m_earlier.erase(itKept, m_earlier.end());
    switch (result) {
    case BatchReportReader::kMissing:
        return true; // the first run of the batch
    case BatchReportReader::kInterrupted:
        m_earlier.clear();
        strError.clear();
        return false;
    case BatchReportReader::kNotRegular:
        strError = "report '" + m_strPath + "' is no regular file";
        return false;
    case BatchReportReader::kTooLarge:
        strError = "report '" + m_strPath + "' is larger than a report of this batch can be";
        return false;
    case BatchReportReader::kDamaged:
    case BatchReportReader::kRead:
        break;
    }
    if (result == BatchReportReader::kDamaged || reader.Kind() != kKind) {
        m_earlier.clear();
        const std::string strWhy = result == BatchReportReader::kDamaged ? reader.Why() : "";
        strError = "report '" + m_strPath + "' is damaged or not a report of this program" +
                   (strWhy.empty() ? "" : " (" + strWhy + ")");
        return false;
    }
    if (reader.Batch() != m_strBatch) {
        m_earlier.clear();
        strError = "report '" + m_strPath +
                   "' belongs to another batch (another format, output folder or sources)";
        return false;
    }
    return true;
}

const ReportedTask* BatchReport::Earlier(const std::string& strSource) const
{
    auto it = std::lower_bound(
        m_earlier.begin(), m_earlier.end(), strSource,
        [](const EarlierTask& a, const std::string& b) { return a.task.strSource < b; });
    return it == m_earlier.end() || it->bTaken || it->task.strSource != strSource ? nullptr
                                                                                   : &it->task;
}

void BatchReport::Forget(const std::string& strSource)
{
    auto it = std::lower_bound(
        m_earlier.begin(), m_earlier.end(), strSource,
        [](const EarlierTask& a, const std::string& b) { return a.task.strSource < b; });
    if (it == m_earlier.end() || it->task.strSource != strSource)
        return;
    // The path stays for the order; what else the account holds goes.
    it->bTaken = true;
    ReportedTask& task = it->task;
    std::string().swap(task.strOutput);
    std::string().swap(task.strReasonKey);
    std::string().swap(task.strDetected);
    task.pKept.reset();
}

void BatchReport::SetHashes(int nNumber, const std::shared_ptr<BatchHasher>& pHasher)
{
    m_hashes[nNumber] = pHasher;
}

bool BatchReport::OpenSpool()
{
    if (m_fdSpool >= 0 || m_bSpoolBroken)
        return !m_bSpoolBroken;
    // Beside the report, nameless: nothing is left behind whatever ends the run.
    const size_t nSlash = m_strPath.rfind('/');
    const std::string strDir = nSlash == std::string::npos ? std::string(".")
                               : nSlash == 0               ? std::string("/")
                                                           : m_strPath.substr(0, nSlash);
    m_fdSpool = ::open(strDir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fdSpool < 0) {
        const std::string strName = m_strPath + ".spool." + std::to_string(::getpid());
        m_fdSpool =
            ::open(strName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fdSpool >= 0)
            ::unlink(strName.c_str());
    }
    m_bSpoolBroken = m_fdSpool < 0;
    return !m_bSpoolBroken;
}

bool BatchReport::TaskEnded(const BatchTask& task)
{
    // Kept with the separator before it, so that accounts that lie together
    // are copied in one piece.
    const std::string strText = ",\n" + JsonText(TaskObject(task));
    m_hashes.erase(task.nNumber);
    if (task.nNumber <= 0 || !OpenSpool())
        return false;
    size_t nDone = 0;
    while (nDone < strText.size()) {
        const ssize_t n = ::pwrite(m_fdSpool, strText.data() + nDone, strText.size() - nDone,
                                   off_t(m_nSpoolBytes + nDone));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_bSpoolBroken = true;
            return false;
        }
        nDone += size_t(n);
    }
    if (m_spooled.size() < size_t(task.nNumber))
        m_spooled.resize(size_t(task.nNumber));
    m_spooled[size_t(task.nNumber) - 1] = {m_nSpoolBytes, uint32_t(strText.size())};
    m_nSpoolBytes += strText.size();
    return true;
}

std::string BatchReport::WaitingText(const BatchTask& task)
{
    // Such an account differs from another only in its number and source.
    if (m_strWaitingRest.empty()) {
        JsonObject rest = TaskObject(BatchTask());
        rest.erase("task");
        rest.erase("source");
        m_strWaitingRest = JsonText(rest);
    }
    std::string strText = "{\"task\":" + std::to_string(task.nNumber) + ",\"source\":" +
                          JsonText(FileObject(task.strSource, HashedFile(), true));
    if (m_strWaitingRest.size() > 2)
        strText += "," + m_strWaitingRest.substr(1);
    else
        strText += "}";
    return strText;
}

JsonObject BatchReport::TaskObject(const BatchTask& task) const
{
    // Every task of a reported batch has its hashes: one not given them yet
    // is told as one whose hashing has not begun.
    static const BatchHasher kNotHashed;
    auto itHash = m_hashes.find(task.nNumber);
    const BatchHasher* pHasher = itHash == m_hashes.end() ? &kNotHashed : itHash->second.get();
    JsonObject object;
    object["task"] = task.nNumber;
    if (pHasher && pHasher->source.bKnown) {
        object["source"] = FileObject(task.strSource, pHasher->source, true);
    } else {
        object["source"] = FileObject(task.strSource, HashedFile(), true);
        if (task.bHasKept && task.sourceSeen.bKnown) {
            object["source"]["size"] = task.sourceSeen.nSize;
            object["source"]["modifiedNs"] = task.sourceSeen.nModifiedNs;
            object["source"]["headSha256"] = task.sourceSeen.headSha256.Hex();
        }
    }
    object["detected"] = TypeText(pHasher ? pHasher->nDetectedType : 0);
    // What hashing read beyond the task's own reads (none for most files).
    if (pHasher && !task.bSkipped)
        object["hashReadBack"] = {{"source", pHasher->nSourceReadBack},
                                  {"output", pHasher->nOutputReadBack}};
    if (pHasher && pHasher->output.bKnown)
        object["output"] = FileObject(task.strOutput, pHasher->output, false);
    else if (task.bHasKept && !task.strOutput.empty() && !task.Failed())
        // Made (or taken on from an earlier run) and not hashed yet: named,
        // so that a later run finds it again.
        object["output"] = FileObject(task.strOutput, HashedFile(), false);
    else
        object["output"] = nullptr;
    PutTaskResult(object, task);
    if (task.bHasKept && !task.Finished() && !task.Failed())
        object["resume"] = KeptObject(task.kept);
    object["started"] = task.bStarted ? JsonObject(UtcText(task.startedAt)) : JsonObject();
    object["ended"] = task.bEnded && task.endedAt.time_since_epoch().count() != 0
                          ? JsonObject(UtcText(task.endedAt))
                          : JsonObject();
    return object;
}

bool BatchReport::Due() const
{
    return !m_bWritten || std::chrono::steady_clock::now() - m_lastWrite >= m_lastCost * 10;
}

std::chrono::steady_clock::duration BatchReport::UntilDue() const
{
    if (!m_bWritten)
        return {};
    const auto left = m_lastWrite + m_lastCost * 10 - std::chrono::steady_clock::now();
    return left > std::chrono::steady_clock::duration::zero() ? left
                                                              : std::chrono::steady_clock::duration::zero();
}

bool BatchReport::Write(int nTasks, const LiveTasks& live, int nStatus, bool bNow)
{
    const auto now = std::chrono::steady_clock::now();
    if (!bNow && m_bWritten &&
        (now - m_lastWrite < std::chrono::seconds(1) || now - m_lastWrite < m_lastCost * 10))
        return true;
    const bool bFirst = !m_bWritten;
    m_lastWrite = now;
    m_bWritten = true;
    if (m_bSpoolBroken)
        return false;
    auto member = [](const char* szKey, const JsonObject& value) {
        return "\"" + std::string(szKey) + "\":" + JsonText(value);
    };
    JsonObject folder;
    PutPath(folder, "outputFolder", m_strFolder);
    std::string strFolder = JsonText(folder);
    strFolder = strFolder.substr(1, strFolder.size() - 2);
    std::string strText =
        "{" + member("kind", kKind) + "," +
        member("program", BatchVersion().substr(0, BatchVersion().size() - 1)) + ",\n" +
        member("batch", m_strBatch) + ",\n" + member("format", m_strFormat) + ",\n" + strFolder +
        ",\n" + member("started", UtcText(m_started)) + ",\n" +
        member("updated", UtcText(std::chrono::system_clock::now())) + ",\n" +
        member("status", nStatus < 0 ? JsonObject() : JsonObject(nStatus)) + ",\n\"tasks\":[";

    // A whole file under a temporary name beside it, then renamed over it.
    const std::string strTemp = m_strPath + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(strTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool bOk = true;
    // The text goes out a megabyte at a time: the report is never held whole.
    auto flush = [fd, &bOk](std::string& strOut) {
        size_t nDone = 0;
        while (bOk && nDone < strOut.size()) {
            const ssize_t n = ::write(fd, strOut.data() + nDone, strOut.size() - nDone);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                bOk = false;
            else
                nDone += size_t(n);
        }
        strOut.clear();
    };
    const size_t kFlushBytes = 1 << 20;
    // The ended tasks' accounts (each with the comma before it), read from
    // the spool in runs that lie together there.
    uint64_t nRunAt = 0, nRunLength = 0;
    auto readRun = [&] {
        while (bOk && nRunLength > 0) {
            const size_t nHave = strText.size();
            const size_t nPart = size_t(std::min<uint64_t>(nRunLength, kFlushBytes));
            strText.resize(nHave + nPart);
            const ssize_t n = ::pread(m_fdSpool, &strText[nHave], nPart, off_t(nRunAt));
            strText.resize(nHave + size_t(std::max<ssize_t>(n, 0)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                bOk = false;
                break;
            }
            nRunAt += uint64_t(n);
            nRunLength -= uint64_t(n);
            if (strText.size() >= kFlushBytes)
                flush(strText);
        }
        nRunLength = 0;
    };
    for (int nNumber = 1; bOk && nNumber <= nTasks; ++nNumber) {
        const Spooled spooled =
            size_t(nNumber) <= m_spooled.size() ? m_spooled[size_t(nNumber) - 1] : Spooled();
        if (spooled.nLength > 0) {
            if (nRunLength > 0 && nRunAt + nRunLength == spooled.nAt) {
                nRunLength += spooled.nLength;
                continue;
            }
            readRun();
            // The first account has no comma before it.
            const uint64_t nSkip = nNumber == 1 ? 1 : 0;
            nRunAt = spooled.nAt + nSkip;
            nRunLength = spooled.nLength - nSkip;
            continue;
        }
        readRun();
        strText += nNumber > 1 ? ",\n" : "\n";
        if (const BatchTask* pTask = live(nNumber))
            strText += !pTask->bStarted && !pTask->bEnded && !pTask->bHasKept &&
                               m_hashes.count(nNumber) == 0
                           ? WaitingText(*pTask)
                           : JsonText(TaskObject(*pTask));
        else
            bOk = false; // a task with no account anywhere
        if (strText.size() >= kFlushBytes)
            flush(strText);
    }
    readRun();
    strText += "\n]}\n";
    flush(strText);
    // Only the first and the last text reach the disk before the rename:
    // a renamed file survives a kill without it, and the sync of a long
    // report in between held the main loop from the tasks' news (a tenth of
    // a second for tens of megabytes).
    // The wait for the disk is not counted in the cost that spaces the
    // rewrites: a first sync slowed by a busy disk would hold the naming of
    // the outputs made next for ten times as long, and a kill then would
    // leave them unnamed.
    std::chrono::steady_clock::duration synced{};
    if (bFirst || nStatus >= 0) {
        const auto syncAt = std::chrono::steady_clock::now();
        bOk = ::fsync(fd) == 0 && bOk;
        synced = std::chrono::steady_clock::now() - syncAt;
    }
    bOk = ::close(fd) == 0 && bOk;
    if (!bOk || ::rename(strTemp.c_str(), m_strPath.c_str()) != 0) {
        ::unlink(strTemp.c_str());
        return false;
    }
    m_lastCost = std::chrono::steady_clock::now() - now - synced;
    return true;
}
