#include "app/cli/BatchRun.h"

#include <QString>

#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ctime>
#include <deque>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "app/AppUtils.h"
#include "app/ConfigPersistent.h"
#include "app/ConfigRegistry.h"
#include "app/ConvertFile.h"
#include "app/ConvertManager.h"
#include "app/TaskNaming.h"
#include "app/TextConvert.h"
#include "convertor/IStreamToFile.h"
#include "convertor/IStreamToStream.h"
#include "convertor/WholeFileSource.h"
#include "FileAnalzyer/FileManipulate.h"
#include "Utils/Sha256.h"
#include "app/cli/BatchHasher.h"
#include "app/cli/BatchJson.h"
#include "app/cli/BatchReport.h"
#include "app/cli/BatchListener.h"
#include "app/cli/BatchScanner.h"
#include "app/cli/BatchScreen.h"
#include "app/cli/BatchSources.h"

namespace {

// The longest paths a task takes, as the application's new-task dialog.
const size_t kMaxOutputPath = 256; // an output path must be shorter
const size_t kMaxSourcePath = 500;

const char kReasonOutputPathLong[] = "File path must be shorter than 256 bytes!";
const char kReasonSourcePathLong[] =
    "Paths longer than 500 bytes cannot be converted: move the file to a shorter path.";

std::string Narrow(const std::wstring& strText)
{
    CWideToNarrow narrow(strText.c_str(), 0);
    return narrow.Get() ? std::string(narrow.Get()) : std::string();
}

std::wstring Wide(const std::string& strText)
{
    CNarrowToWide wide(strText.c_str(), 0);
    return wide.Get() ? std::wstring(wide.Get()) : std::wstring();
}

bool IsWritableFolder(const std::string& strPath)
{
    struct stat st;
    return ::stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(strPath.c_str(), W_OK | X_OK) == 0;
}

std::string FileNameOf(const std::string& strPath)
{
    const size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

// The program's tests interrupt conversions that run: with
// KAVRO_TEST_HOLD_AT_BYTE (a source read in blocks) or KAVRO_TEST_HOLD_AT_FRAME
// (a source read as a whole file) set, each conversion waits, once it has fed
// that many bytes or frames of its source, until it is paused. At 0 frames it
// waits in the indexing walk of the whole file: the walk's reads past an
// eighth of the source wait until the task is paused (a walk quicker than the
// program's look at its tasks is seen telling progress all the same), and the
// task waits once the walk has told some. Nothing else reads them.
class TestHold {
public:
    explicit TestHold(ConvertManager& manager)
    {
        const char* szBytes = std::getenv("KAVRO_TEST_HOLD_AT_BYTE");
        const char* szFrames = std::getenv("KAVRO_TEST_HOLD_AT_FRAME");
        if ((!szBytes || !*szBytes) && (!szFrames || !*szFrames))
            return;
        const uint64_t nNever = ~uint64_t(0);
        const uint64_t nBytes = szBytes && *szBytes ? std::strtoull(szBytes, nullptr, 10) : nNever;
        const uint64_t nFrames =
            szFrames && *szFrames ? std::strtoull(szFrames, nullptr, 10) : nNever;
        m_bPaceWalks = nFrames == 0;
        manager.SetBlockHook([nBytes, nFrames](ConvertFile& item) {
            const uint64_t nHold =
                item.m_nSourceKind == ConvertFile::kSourceFrames ? nFrames : nBytes;
            if (item.m_nPosition == 0 && item.m_nToldPercent <= 0)
                return;
            while (item.m_nPosition >= nHold && item.GetState() == ConvertFile::kConverting)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    }

    // A task made: its walk is paced where the hold is at 0 frames.
    void TaskMade(const std::shared_ptr<ConvertFile>& pItem)
    {
        if (!m_bPaceWalks || !pItem)
            return;
        struct stat st;
        if (::stat(pItem->m_szSourcePath, &st) != 0)
            return;
        auto pPacer = std::make_shared<WalkPacer>(pItem, uint64_t(st.st_size));
        Kavro::StreamParser::WatchFileReads(pItem->m_szSourcePath, pPacer);
        m_pacers.push_back(std::move(pPacer)); // the registry holds them weakly
    }

private:
    class WalkPacer : public Kavro::StreamParser::IFileReadWatcher {
    public:
        WalkPacer(const std::shared_ptr<ConvertFile>& pItem, uint64_t nSize)
            : m_pItem(pItem), m_nSize(nSize)
        {
        }
        void FileRead(uint64_t nAt, const void*, int64_t nLen) override
        {
            const std::shared_ptr<ConvertFile> pItem = m_pItem.lock();
            // A read that starts past the eighth: what the walk read before
            // it counts as progress.
            if (!pItem || nLen <= 0 || m_nSize == 0 || nAt < m_nSize / 8)
                return;
            // The limit only keeps a broken test from hanging.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
            while (pItem->GetState() == ConvertFile::kConverting &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }

    private:
        std::weak_ptr<ConvertFile> m_pItem;
        uint64_t m_nSize;
    };

    bool m_bPaceWalks = false;
    std::vector<std::shared_ptr<WalkPacer>> m_pacers;
};

// What reached the output of a task that did not finish, as its components
// count it (they stay with the task until it goes).
void NoteCounts(ConvertFile& item)
{
    int64_t nVideo = 0, nAudio = 0, nAudioMs = 0;
    if (item.IsStreamFormat() && item.m_pStreamToStream) {
        item.m_pStreamToStream->getOption("videoframes", nVideo);
        item.m_pStreamToStream->getOption("audioframes", nAudio);
        item.m_pStreamToStream->getOption("audioms", nAudioMs);
    } else if (item.m_pStreamToFile) {
        item.m_pStreamToFile->getProperty("videoframes", nVideo);
        item.m_pStreamToFile->getProperty("audioframes", nAudio);
        item.m_pStreamToFile->getProperty("audioms", nAudioMs);
    }
    item.m_nVideoFrames = nVideo;
    item.m_nAudioFrames = nAudio;
    item.m_nAudioMs = nAudioMs;
}

// A descriptor the main loop waits on, closed with its last holder.
class WaitFd {
public:
    explicit WaitFd(int fd) : m_fd(fd) {}
    ~WaitFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    WaitFd(const WaitFd&) = delete;
    WaitFd& operator=(const WaitFd&) = delete;
    int Fd() const { return m_fd; }
    // An eventfd's count up by one: the waiting loop wakes.
    void Signal() const
    {
        const uint64_t nOne = 1;
        ssize_t n;
        do
            n = ::write(m_fd, &nOne, sizeof nOne);
        while (n < 0 && errno == EINTR);
    }
    // The eventfd's count back to zero.
    void Drain() const
    {
        uint64_t nCount;
        ssize_t n;
        do
            n = ::read(m_fd, &nCount, sizeof nCount);
        while (n < 0 && errno == EINTR);
    }

private:
    int m_fd;
};

// What an earlier run's account of a source makes of its task.
enum FromEarlier {
    kConvertAnew, // as a new task, under a free name
    kSkipped,     // finished by the earlier run, from this very source
    kResumed,     // goes on in the output the earlier run left (task.pItem)
};

// An earlier run finished the task from this very source (the same size,
// modification time and first bytes) into an output still there as it left
// it (its size): the task is told finished again, unconverted. An
// interrupted task of a stream format goes on in the output that run left,
// while that output is as it was left (see TaskFiles::AdoptOutput); in
// another format (its writer finished the file at the interrupt) that output
// is removed and the task converts anew under that name. An output changed
// meanwhile, or made from a source replaced since, is left alone: the task
// takes another name.
FromEarlier TakeEarlier(const ReportedTask& earlier, const std::string& strSource,
                        const std::string& strRequested, const std::string& strFormat,
                        BatchHasher& hasher, BatchTask& task)
{
    const HashedFile now = BatchHasher::LookAt(strSource);
    const bool bSameSource = now.bKnown && earlier.source.bKnown &&
                             now.nSize == earlier.source.nSize &&
                             now.nModifiedNs == earlier.source.nModifiedNs &&
                             now.headSha256 == earlier.source.headSha256;
    if (earlier.pKept && earlier.state != ReportedTask::kFinished && !earlier.strOutput.empty()) {
        auto pItem = std::make_shared<ConvertFile>(strSource.c_str(), task.strName.c_str(),
                                                   earlier.strOutput.c_str(), strFormat.c_str());
        // A run that never ended (killed) says only which file it made: what
        // that file holds now, cut anywhere, is its own.
        TaskFiles::KeptOutput kept = *earlier.pKept;
        if (earlier.state == ReportedTask::kConverting &&
            !TaskFiles::MadeOutputNow(earlier.strOutput, *earlier.pKept, kept))
            return kConvertAnew;
        if (pItem->m_files.AdoptOutput(kept) != TaskFiles::kSame)
            return kConvertAnew;
        if (bSameSource && pItem->IsStreamFormat() &&
            earlier.strOutput == pItem->m_szOutputPath) {
            pItem->m_strRequestedOutput = strRequested;
            pItem->m_nShownState = ConvertFile::kWaiting;
            task.pItem = pItem;
            task.bResumed = true;
            task.bHasKept = true;
            task.kept = kept;
            task.sourceSeen = now;
            return kResumed;
        }
        // The output of a source replaced since is left alone.
        if (bSameSource)
            pItem->m_files.RemoveOutput();
        return kConvertAnew;
    }
    if (earlier.state == ReportedTask::kInterrupted && !earlier.strOutput.empty() &&
        earlier.output.bKnown) {
        // A report that holds no account of the file beyond its hash.
        const HashedFile output = BatchHasher::HashFile(earlier.strOutput, false);
        if (bSameSource && output.bKnown && output.nSize == earlier.output.nSize &&
            output.sha256 == earlier.output.sha256)
            ::unlink(earlier.strOutput.c_str());
        return kConvertAnew;
    }
    if (earlier.state != ReportedTask::kFinished || !bSameSource || earlier.strOutput.empty())
        return kConvertAnew;
    struct stat st;
    if (::stat(earlier.strOutput.c_str(), &st) != 0 || uint64_t(st.st_size) != earlier.output.nSize)
        return kConvertAnew;
    hasher.source = earlier.source;
    hasher.output = earlier.output;
    // The format the earlier run detected in this very source, as its
    // report names it; detected again only when the report does not say.
    const int nDetected = earlier.bDetected ? DetectedTypeOf(earlier.strDetected) : -1;
    hasher.nDetectedType = nDetected >= 0
                               ? nDetected
                               : Kavro::StreamConvertor::DetectedStreamType(strSource.c_str());
    task.bSkipped = true;
    task.bEnded = true;
    task.nState = ConvertFile::kFinished;
    task.strOutput = earlier.strOutput;
    task.strReason = earlier.strReasonKey;
    task.nVideoFrames = earlier.nVideoFrames;
    task.nAudioFrames = earlier.nAudioFrames;
    task.nAudioMs = earlier.nAudioMs;
    return kSkipped;
}

} // namespace

BatchRun::BatchRun(const BatchOptions& options, const sigset_t& interrupts)
    : m_options(options), m_interrupts(interrupts)
{
}

std::string BatchRun::BatchIdentity(const std::string& strFolder, const SourceList& listed) const
{
    // The same command (format, output folder, sources as given) gives the same.
    Kavro::Utils::CSha256 hash;
    const std::string strHead = m_options.strFormat + "\n" + strFolder + "\n";
    hash.input(strHead.data(), strHead.size());
    bool bStdin = false;
    for (const std::string& strSource : m_options.sources) {
        bStdin = bStdin || strSource == "-";
        const std::string strLine = (strSource == "-" ? strSource : AbsolutePath(strSource)) + "\n";
        hash.input(strLine.data(), strLine.size());
    }
    // Sources read from standard input are the batch: two lists read so are
    // two batches, and one's report never takes the other's account.
    if (bStdin) {
        for (const ListedSource& source : listed.files) {
            const std::string strLine = source.strPath + "\n";
            hash.input(strLine.data(), strLine.size());
        }
    }
    return hash.hex();
}

int BatchRun::UsageError(const std::string& strMessage)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kBatchProgramName,
                 BatchScreen::ShownText(strMessage).c_str(), kBatchProgramName);
    return kBatchUsageError;
}

std::string BatchRun::OutputFolder(std::string& strError)
{
    std::string strFolder;
    if (!m_options.strOutputDir.empty()) {
        strFolder = AbsolutePath(m_options.strOutputDir);
        // Made as the application makes a chosen folder: every missing level.
        CreateDirectoryTree(Wide(strFolder + "/").c_str());
    } else {
        // The application's output folder setting, read as the application
        // reads it (the settings file is only read here, never written).
        CConfigRegistry& config = CConfigRegistry::Instance();
        std::wstring strDirectory = config.m_strGeneralDirectory;
        if (strDirectory.empty())
            strDirectory = DefaultOutputDirectory();
        ReplaceSlashes(strDirectory);
        strFolder = Narrow(strDirectory);
        // Only its last level is made, as the application does.
        if (!strFolder.empty())
            ::mkdir(strFolder.c_str(), 0777);
    }
    while (strFolder.size() > 1 && strFolder.back() == '/')
        strFolder.pop_back();
    if (strFolder.empty() || !IsWritableFolder(strFolder)) {
        strError = "cannot write to output folder '" +
                   (m_options.strOutputDir.empty() ? strFolder : m_options.strOutputDir) + "'";
        return std::string();
    }
    return strFolder;
}

int BatchRun::Run()
{
    // The settings as the application reads them at start (its task limit
    // and output folder).
    CConfigRegistry& config = CConfigRegistry::Instance();
    auto pPersist = std::make_unique<CConfigXMLPersistImp>(ConfigReadPath().c_str());
    if (pPersist->IsDamaged())
        std::fprintf(stderr,
                     "%s: the settings file could not be read whole: the settings it "
                     "still holds are used\n",
                     kBatchProgramName);
    config.SetPersistent(pPersist.release());
    config.LoadConfig();

    std::string strError;
    const std::string strFolder = OutputFolder(strError);
    if (strFolder.empty())
        return UsageError(strError);

    // The main loop sleeps until it is told something: an interrupt (a
    // signalfd of the blocked SIGINT and SIGTERM), or news from the workers
    // and the scan (an eventfd they count up). The workers may tell the
    // eventfd until they end: they share it.
    const WaitFd interruptFd(::signalfd(-1, &m_interrupts, SFD_NONBLOCK | SFD_CLOEXEC));
    const auto pNews = std::make_shared<const WaitFd>(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (interruptFd.Fd() < 0 || pNews->Fd() < 0)
        return UsageError(std::string("cannot wait for the tasks: ") + std::strerror(errno));
    const std::function<void()> tellNews = [pNews] { pNews->Signal(); };

    ConvertManager manager;
    // An interrupt while the list is read from standard input ends the run.
    bool bInterruptedEarly = false;
    auto interrupted = [this, &bInterruptedEarly] {
        const timespec now = {0, 0};
        const int nSignal = ::sigtimedwait(&m_interrupts, nullptr, &now);
        bInterruptedEarly = nSignal == SIGINT || nSignal == SIGTERM;
        return bInterruptedEarly;
    };
    SourceList listed;
    struct stat stFolder;
    if (::stat(strFolder.c_str(), &stFolder) == 0) {
        listed.bSkipFolder = true;
        listed.nSkipDevice = uint64_t(stFolder.st_dev);
        listed.nSkipInode = uint64_t(stFolder.st_ino);
    }
    if (!ListBatchSources(m_options.sources, m_options.bRecursive, STDIN_FILENO, interrupted,
                          listed, strError)) {
        if (bInterruptedEarly)
            return kBatchInterrupted;
        return UsageError(strError);
    }
    if (listed.files.empty())
        return UsageError("no source to convert");
    // The reference is checked as New Task checks it, and goes as a whole path.
    std::string strReference;
    if (!m_options.strReference.empty()) {
        strReference = AbsolutePath(m_options.strReference);
        struct stat st;
        if (::stat(strReference.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            ::access(strReference.c_str(), R_OK) != 0)
            return UsageError("cannot read reference '" + m_options.strReference + "'");
        if (strReference.size() > kMaxSourcePath)
            return UsageError("the reference's path is longer than 500 bytes");
    }

    int nJobs = m_options.nJobs;
    if (nJobs <= 0) {
        nJobs = int(std::thread::hardware_concurrency());
        if (nJobs < CConfigRegistry::kMinAllowedTask)
            nJobs = CConfigRegistry::kMinAllowedTask;
        if (nJobs > CConfigRegistry::kMaxAllowedTask)
            nJobs = CConfigRegistry::kMaxAllowedTask;
    }
    manager.SetMaxTask(nJobs);
    TestHold testHold(manager);

    // The report: an earlier run's of the same batch tells what is done.
    std::unique_ptr<BatchReport> pReport;
    if (!m_options.strReport.empty()) {
        pReport =
            std::make_unique<BatchReport>(AbsolutePath(m_options.strReport),
                                          BatchIdentity(strFolder, listed), m_options.strFormat, strFolder);
        if (!pReport->Lock(strError))
            return UsageError(strError);
        // Only the tasks of this run's sources are kept: what the report
        // holds beyond them costs no memory.
        // Looked up in a sorted index of the listed paths: no second copy of them.
        std::vector<std::string_view> wanted;
        wanted.reserve(listed.files.size());
        for (const ListedSource& source : listed.files)
            wanted.push_back(source.strPath);
        std::sort(wanted.begin(), wanted.end());
        if (!pReport->Load(
                [&wanted](const std::string& strSource) {
                    return std::binary_search(wanted.begin(), wanted.end(),
                                              std::string_view(strSource));
                },
                listed.files.size(), interrupted, strError))
            return bInterruptedEarly ? kBatchInterrupted : UsageError(strError);
    }

    const bool bTerminal = ::isatty(STDERR_FILENO) == 1;
    BatchScreen screen(STDERR_FILENO, bTerminal, m_options.bQuiet);
    BatchJson json(stdout);
    int nDone = 0, nFailed = 0, nEnded = 0;
    // Tasks numbered (made, or waiting to be made), and those that run.
    int nTotal = 0;
    std::set<int> running;
    int nMadeWaiting = 0; // in the engine, not started nor ended
    // The tasks numbered but not made yet (no engine task, no name), in order.
    struct QueuedTask {
        int nNumber;
        std::string strSource;
    };
    std::deque<QueuedTask> queued;
    // What the report tells of a task that has not ended.
    BatchTask waiting;
    const BatchReport::LiveTasks live = [&](int nNumber) -> const BatchTask* {
        auto it = m_live.find(nNumber);
        if (it != m_live.end())
            return &it->second;
        auto itQueued = std::lower_bound(
            queued.begin(), queued.end(), nNumber,
            [](const QueuedTask& task, int n) { return task.nNumber < n; });
        if (itQueued == queued.end() || itQueued->nNumber != nNumber)
            return nullptr;
        waiting.nNumber = nNumber;
        waiting.strSource = itQueued->strSource;
        return &waiting;
    };
    std::unordered_map<const ConvertFile*, int> byItem;
    auto endTask = [&](BatchTask& task) {
        task.bEnded = true;
        if (task.ended == std::chrono::steady_clock::time_point()) {
            task.ended = std::chrono::steady_clock::now();
            task.endedAt = std::chrono::system_clock::now();
        }
        if (task.pItem && !task.bSkipped) {
            task.nVideoFrames = task.pItem->m_nVideoFrames;
            task.nAudioFrames = task.pItem->m_nAudioFrames;
            task.nAudioMs = task.pItem->m_nAudioMs;
            task.nLeftOut = task.pItem->m_nLeftOut;
            if (task.bResumed)
                task.nOutputKept = task.pItem->m_files.Kept();
        }
        ++nEnded;
        if (task.Finished())
            ++nDone;
        else if (!task.bInterrupted)
            ++nFailed;
        screen.TaskEnded(task);
        if (m_options.bJson)
            json.Ended(task);
        // What the report needs of it is put in words now; the rest goes.
        if (pReport) {
            pReport->TaskEnded(task);
            pReport->Write(nTotal, live, -1, false);
        }
        if (task.pItem && !task.bSkipped && !task.bStarted)
            --nMadeWaiting;
        if (task.pItem) {
            manager.Retire(task.pItem.get());
            byItem.erase(task.pItem.get());
        }
        running.erase(task.nNumber);
        m_live.erase(task.nNumber);
    };

    // The tasks, numbered in the sources' order as the scan recognises their
    // sources; a source to convert gets its engine task and name (as the
    // application names it) only shortly before a worker is free for it, so
    // that the tasks waiting their turn cost only their source's path.
    TaskNaming naming(manager);
    // Outputs made by the workers, and those the main thread has taken.
    std::atomic<uint64_t> nMadeCount{0};
    uint64_t nMadeTaken = 0;
    bool bNamesToWrite = false;
    // The sources given so far, as a digest of their paths.
    std::unordered_set<ConvertManager::PathDigest, ConvertManager::PathDigestHash> given;
    // The task joins the live ones: into the engine, or ended at once.
    auto addTask = [&](BatchTask&& newTask, const std::shared_ptr<BatchHasher>& pHasher) {
        if (pReport)
            pReport->SetHashes(newTask.nNumber, pHasher);
        if (newTask.bSkipped) {
            // Told as ended at once, with the others that do not run.
        } else if (newTask.pItem) {
            newTask.pItem->m_pTap = pHasher;
            testHold.TaskMade(newTask.pItem);
            if (pHasher) {
                pHasher->pMadeCount = &nMadeCount;
                pHasher->onMade = tellNews;
            }
            CopyStringA(newTask.pItem->m_szReferencePath,
                        sizeof newTask.pItem->m_szReferencePath, strReference.c_str());
            newTask.strOutput = newTask.pItem->m_szOutputPath;
            byItem[newTask.pItem.get()] = newTask.nNumber;
        } else {
            newTask.nState = ConvertFile::kFailed;
        }
        BatchTask& added = m_live.emplace(newTask.nNumber, std::move(newTask)).first->second;
        if (added.pItem && !added.bSkipped) {
            ++nMadeWaiting;
            manager.AddFile(added.pItem);
        } else
            endTask(added);
    };
    auto addSource = [&](const std::string& strSource) {
        // The same source given twice is one task.
        if (!given.insert(ConvertManager::DigestOf(strSource)).second)
            return;
        BatchTask task;
        task.strSource = strSource;
        task.strName = FileNameOf(strSource);
        std::string strStem = task.strName;
        const size_t nDot = strStem.rfind('.');
        if (nDot != std::string::npos)
            strStem.resize(nDot);
        const std::string strPlain = strFolder + "/" + strStem + "." + m_options.strFormat;
        std::shared_ptr<BatchHasher> pHasher;
        const ReportedTask* pEarlier = pReport ? pReport->Earlier(strSource) : nullptr;
        if (pEarlier)
            pHasher = std::make_shared<BatchHasher>(strSource);
        const FromEarlier from = pEarlier ? TakeEarlier(*pEarlier, strSource, strPlain,
                                                        m_options.strFormat, *pHasher, task)
                                          : kConvertAnew;
        if (pEarlier)
            pReport->Forget(strSource);
        if (from != kConvertAnew) {
            // Finished by the earlier run from this very source (not again),
            // or going on in the output it left.
        } else if (strSource.size() > kMaxSourcePath) {
            task.strReason = kReasonSourcePathLong;
        } else if (strPlain.size() >= kMaxOutputPath) {
            task.strReason = kReasonOutputPathLong;
        } else {
            // Named and made when its turn comes near.
            queued.push_back({++nTotal, strSource});
            return;
        }
        task.nNumber = ++nTotal;
        if (pReport && !pHasher)
            pHasher = std::make_shared<BatchHasher>(strSource);
        addTask(std::move(task), pHasher);
    };
    // Tasks made ahead of the workers: enough for the ends of many short
    // tasks between two looks of the main loop.
    const int nAhead = 256 + 16 * nJobs;
    auto makeQueued = [&] {
        while (!queued.empty() && nMadeWaiting < nAhead) {
            QueuedTask next = std::move(queued.front());
            queued.pop_front();
            BatchTask task;
            task.nNumber = next.nNumber;
            task.strSource = std::move(next.strSource);
            task.strName = FileNameOf(task.strSource);
            std::shared_ptr<BatchHasher> pHasher;
            if (pReport)
                pHasher = std::make_shared<BatchHasher>(task.strSource);
            task.pItem =
                naming.MakeTask(task.strSource, task.strName, strFolder, m_options.strFormat);
            if (!task.pItem)
                task.strReason = ConvertManager::kReasonOutputNotCreated;
            addTask(std::move(task), pHasher);
        }
    };

    // The hashes are made whole on the task's worker, as it ends.
    auto pListener = std::make_shared<BatchListener>(
        [](const std::shared_ptr<ConvertFile>& pItem, int nState) {
            if (auto pHasher = std::dynamic_pointer_cast<BatchHasher>(pItem->m_pTap))
                pHasher->Complete(pItem->m_szSourcePath, pItem->m_szOutputPath,
                                  nState == ConvertFile::kFinished);
        },
        tellNews);
    manager.SetListener(pListener);
    manager.Start();
    BatchScanner scanner(std::move(listed), tellNews);
    scanner.Start();
    bool bScanned = false;
    std::deque<std::string> pending; // recognised, not yet made tasks

    bool bInterrupted = false;
    auto handleEvents = [&] {
        for (BatchEvent& event : pListener->Take()) {
            auto it = byItem.find(event.pItem.get());
            if (it == byItem.end())
                continue;
            auto itTask = m_live.find(it->second);
            if (itTask == m_live.end())
                continue;
            BatchTask& task = itTask->second;
            if (task.bEnded)
                continue;
            if (event.kind == BatchEvent::kProgress) {
                task.nPercent = event.nPercent;
                continue;
            }
            task.nState = event.nState;
            task.strReason = event.strReason;
            if (event.nState == ConvertFile::kConverting && !task.bStarted) {
                task.bStarted = true;
                running.insert(task.nNumber);
                --nMadeWaiting;
                task.started = event.at;
                task.lastProgressEvent = task.started;
                task.startedAt = event.wallAt;
                if (m_options.bJson)
                    json.Started(task);
            } else if (event.nState == ConvertFile::kPaused && bInterrupted) {
                // Paused by the interrupt: it ends when its output is closed.
                task.ended = event.at;
                task.endedAt = event.wallAt;
            } else if (event.nState == ConvertFile::kFinished ||
                       event.nState == ConvertFile::kFailed ||
                       event.nState == ConvertFile::kPaused) {
                // A file given by name that no reader recognises reached no
                // frame: say what it is rather than what it did.
                if (event.nState == ConvertFile::kFailed &&
                    task.strReason == ConvertManager::kReasonNoFrame &&
                    Kavro::StreamConvertor::DetectedStreamType(task.strSource.c_str()) == 0)
                    task.strReason = kReasonNotRecording;
                // The name the output was made under (another took the first).
                if (task.pItem)
                    task.strOutput = task.pItem->m_szOutputPath;
                task.ended = event.at;
                task.endedAt = event.wallAt;
                endTask(task);
            }
        }
    };
    // Each output made is named in the report as soon as can be (a long
    // report is rewritten a small part of the time), so that a run ended by
    // anything, even a kill, leaves no output its rerun does not know.
    auto nameOutputs = [&] {
        const uint64_t nMade = nMadeCount.load();
        if (nMade != nMadeTaken) {
            nMadeTaken = nMade;
            for (int nNumber : running) {
                BatchTask& task = m_live[nNumber];
                if (!task.pItem || task.bEnded || !task.bStarted)
                    continue;
                auto pHasher = std::dynamic_pointer_cast<BatchHasher>(task.pItem->m_pTap);
                std::string strPath;
                TaskFiles::KeptOutput made;
                if (pHasher && pHasher->TakeMade(strPath, made)) {
                    task.strOutput = strPath;
                    task.sourceSeen = BatchHasher::LookAt(task.strSource);
                    task.bHasKept = true;
                    task.kept = made;
                    bNamesToWrite = true;
                }
            }
        }
        if (bNamesToWrite && pReport && pReport->Due()) {
            pReport->Write(nTotal, live, -1, true);
            bNamesToWrite = false;
        }
    };
    auto runningTasks = [&] {
        std::vector<const BatchTask*> list;
        for (int nNumber : running)
            list.push_back(&m_live[nNumber]);
        return list;
    };

    int nEndedTrimmed = 0;
    auto lastTrim = std::chrono::steady_clock::now();
    while (!bScanned || nEnded < nTotal) {
        if (!bScanned) {
            bool bScanEnded = false;
            for (std::string& strSource : scanner.Take(bScanEnded))
                pending.push_back(std::move(strSource));
            // Written before the first task: a report that cannot be written
            // stops the batch before anything is converted.
            if (!pending.empty() && nTotal == 0 && pReport &&
                !pReport->Write(nTotal, live, -1, true)) {
                scanner.Stop();
                manager.StopAndJoin();
                manager.SetListener(nullptr);
                return UsageError("cannot write report '" + m_options.strReport + "'");
            }
            // Tasks are made a slice at a time, so that an interrupt or a
            // task's news never waits for a long list.
            const auto sliceEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            while (!pending.empty() && std::chrono::steady_clock::now() < sliceEnd) {
                addSource(pending.front());
                pending.pop_front();
            }
            makeQueued();
            bScanned = bScanEnded && pending.empty();
            if (bScanned) {
                // A folder none of whose files is a recording: the batch's
                // usage error when nothing else was given; a note beside the
                // tasks of the other sources.
                for (const std::string& strFolder : scanner.FoldersWithoutRecording()) {
                    const std::string strNote = NoRecordingError(strFolder, m_options.bRecursive);
                    if (nTotal == 0) {
                        scanner.Stop();
                        manager.StopAndJoin();
                        manager.SetListener(nullptr);
                        return UsageError(strNote);
                    }
                    std::fprintf(stderr, "%s: %s\n", kBatchProgramName,
                                 BatchScreen::ShownText(strNote).c_str());
                }
                if (nTotal == 0) {
                    scanner.Stop();
                    manager.StopAndJoin();
                    manager.SetListener(nullptr);
                    return UsageError("no source to convert");
                }
            }
        }
        // Asleep until told, or until something drawn or written on a
        // clock is due: the bars (10 a second) and JSON progress while
        // tasks run, the report's naming of new outputs, the memory's trim.
        int nWaitMs = -1;
        auto atMost = [&nWaitMs](std::chrono::steady_clock::duration wait) {
            const int nMs = int(std::max<int64_t>(
                0, std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
            nWaitMs = nWaitMs < 0 ? nMs : std::min(nWaitMs, nMs);
        };
        if (!pending.empty())
            atMost({}); // the rest of a long list, after a look at the news
        if (!running.empty() && (bTerminal || m_options.bJson))
            atMost(std::chrono::milliseconds(100));
        if (bNamesToWrite && pReport)
            atMost(pReport->UntilDue());
        if (nEnded != nEndedTrimmed)
            atMost(lastTrim + std::chrono::seconds(1) - std::chrono::steady_clock::now());
        if (bScanned && nEnded >= nTotal)
            atMost({}); // all ended: only an interrupt is looked for
        pollfd waits[2] = {{interruptFd.Fd(), POLLIN, 0}, {pNews->Fd(), POLLIN, 0}};
        if (::poll(waits, 2, nWaitMs) < 0 && errno != EINTR) {
            std::fprintf(stderr, "%s: cannot wait for the tasks: %s\n", kBatchProgramName,
                         std::strerror(errno));
            bInterrupted = true;
            break;
        }
        if (waits[0].revents & POLLIN) {
            signalfd_siginfo info;
            if (::read(interruptFd.Fd(), &info, sizeof info) == ssize_t(sizeof info) &&
                (info.ssi_signo == SIGINT || info.ssi_signo == SIGTERM)) {
                bInterrupted = true;
                break;
            }
        }
        if (waits[1].revents & POLLIN)
            pNews->Drain();
        handleEvents();
        makeQueued();
        nameOutputs();
        // Each worker's thread has an allocator arena that keeps the pages
        // its tasks freed: given back as tasks end (at most once a second),
        // the batch's memory stays what its running tasks use.
        if (nEnded != nEndedTrimmed &&
            std::chrono::steady_clock::now() - lastTrim >= std::chrono::seconds(1)) {
            ::malloc_trim(0);
            nEndedTrimmed = nEnded;
            lastTrim = std::chrono::steady_clock::now();
        }
        if (m_options.bJson)
            for (int nNumber : running)
                json.Progress(m_live[nNumber]);
        screen.Draw(runningTasks(), nDone, nFailed, nTotal);
    }

    scanner.Stop();
    manager.StopAndJoin();
    if (bInterrupted) {
        // As the application's close: nothing more starts, the running tasks
        // pause, and each paused output ends on its last whole frame.
        manager.PauseAllAndWait();
        handleEvents();
        manager.RemoveAll();
        std::vector<int> unended;
        for (const auto& liveTask : m_live)
            unended.push_back(liveTask.first);
        std::vector<BatchTask*> toEnd, interrupted;
        for (int nNumber : unended) {
            BatchTask& task = m_live[nNumber];
            if (task.bEnded)
                continue;
            task.nState = task.pItem->GetState();
            // An output whose name no longer held it ends failed at the close.
            if (task.nState == ConvertFile::kFailed) {
                task.strReason = task.pItem->m_strReason;
                toEnd.push_back(&task);
                continue;
            }
            task.bInterrupted = task.bStarted;
            if (!task.bInterrupted)
                continue; // never started: nothing to tell but the count
            toEnd.push_back(&task);
            interrupted.push_back(&task);
        }
        // The interrupted outputs are hashed side by side (one a task, as
        // their workers would have); a source read in part is told by its
        // size, time and first bytes, as a later run knows it, never read
        // whole here.
        std::vector<std::thread> hashing;
        for (BatchTask* pTask : interrupted) {
            BatchTask& task = *pTask;
            NoteCounts(*task.pItem);
            // What a later run needs to go on in the output.
            task.bHasKept = task.pItem->m_files.GetKeptOutput(task.kept);
            if (task.bHasKept && !task.sourceSeen.bKnown)
                task.sourceSeen = BatchHasher::LookAt(task.strSource);
            auto pHasher = std::dynamic_pointer_cast<BatchHasher>(task.pItem->m_pTap);
            if (!pHasher)
                continue;
            auto complete = [pHasher, strSource = task.strSource, strOutput = task.strOutput] {
                pHasher->Complete(strSource, strOutput, ::access(strOutput.c_str(), F_OK) == 0,
                                  false);
            };
            try {
                hashing.emplace_back(complete);
            } catch (const std::system_error&) {
                complete();
            }
        }
        for (std::thread& thread : hashing)
            thread.join();
        for (BatchTask* pTask : toEnd)
            endTask(*pTask);
    } else {
        manager.RemoveAll();
    }
    manager.SetListener(nullptr);

    int nStatus =
        bInterrupted ? kBatchInterrupted : (nFailed > 0 ? kBatchSomeFailed : kBatchAllFinished);
    screen.Close(nDone, nFailed, nTotal, bInterrupted);
    if (pReport && !pReport->Write(nTotal, live, nStatus, true))
        std::fprintf(stderr, "%s: cannot write report '%s'\n", kBatchProgramName,
                     m_options.strReport.c_str());
    if (m_options.bJson)
        json.BatchEnded(nDone, nFailed, nTotal, nStatus);
    return nStatus;
}
