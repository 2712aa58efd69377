/*
 * Turns a batch report's JSON into one ReportedTask after another while the file is still being
 * read, so that neither its text nor a tree of it is held whole in memory. FileBytes fetches
 * blocks and enforces the bounds, ByteIterator lends them to the nlohmann SAX parser, and
 * ReportHandler gathers a task's values by nesting depth and key and hands the task to the
 * callback when its object closes. The handler tells FileBytes where values end, which restarts
 * the bound on a value's length. Read() ties them together and lets a stop in FileBytes outrank
 * whatever the parser made of the shortened input.
 */
#include "app/cli/BatchReportReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <nlohmann/json.hpp>

#include "app/cli/BatchJson.h"

namespace {

// A report nests four levels (report, tasks, task, file); a little room
// beyond that for what later versions may add.
const int kMaxDepth = 8;
// The longest value a report holds is a path or a reason, far below this;
// whitespace between values counts too.
const uint64_t kMaxValueBytes = 256 * 1024;

// The file's bytes, read a block at a time, ending early when the file
// grows past its bound, one value runs too long or an interrupt comes. The
// bounds are turned into a limit within the block, so that each byte costs
// one comparison.
class FileBytes {
public:
    // Keeps the descriptor without owning it, and the function by reference: both must outlive
    // this object, and the caller closes the descriptor.
    FileBytes(int fd, uint64_t nMaxBytes, const std::function<bool()>& interrupted)
        : m_fd(fd), m_nMaxBytes(nMaxBytes), m_interrupted(interrupted)
    {
    }

    // Also what loads the next block, so it must have returned false before Current() is read.
    // After Advance() the position may lie past the block until it is asked again.
    bool AtEnd() { return m_nAt >= m_nLimit && !MoreBytes(); }
    char Current() const { return m_buffer[m_nAt]; }
    void Advance() { ++m_nAt; }
    // A value was read whole: the next may be as long again.
    void NoteValue()
    {
        // Moves the start of the length bound to here, and the limit with it: the old limit was
        // worked out from the previous start and would end the file too early.
        m_nValueStart = m_nBase + m_nAt;
        SetLimit();
    }

    // Stays kRead at a plain end of file. Another value means that the parser saw an end that is
    // not the file's own.
    BatchReportReader::Result m_stop = BatchReportReader::kRead;
    std::string m_strWhy;

private:
    void SetLimit()
    {
        // The limit is an index into the block, the bounds are file offsets. With the last value
        // ended at 1000, the bound lies at 1000 + 262144 = 263144; in a full block that starts at
        // 262144 the limit is 1000, and in the block before it the whole 65536 bytes.
        uint64_t nLimit = m_nLength;
        const uint64_t nEnd = std::min(m_nMaxBytes, m_nValueStart + kMaxValueBytes);
        // The bound lies at or before the block's first byte. The subtraction below is unsigned
        // and would wrap round to a huge limit.
        if (nEnd <= m_nBase)
            nLimit = 0;
        else if (nEnd - m_nBase < nLimit)
            nLimit = nEnd - m_nBase;
        m_nLimit = size_t(nLimit);
    }
    // False once no byte is left: the file ended, a bound was passed or an
    // interrupt came.
    bool MoreBytes()
    {
        for (;;) {
            // An end is lasting: without this a file that grew after its end was seen would be
            // read further.
            if (m_bEnded)
                return false;
            const uint64_t nOffset = m_nBase + m_nAt;
            // Bytes are left in the block, so it was a bound that stopped the reading. A file of
            // just nMaxBytes does not come here: its last block is used up and Fill() finds the
            // end.
            if (m_nAt < m_nLength) {
                // The limit came before the block's end: a bound was reached.
                if (nOffset >= m_nMaxBytes)
                    return Stop(BatchReportReader::kTooLarge, "");
                if (nOffset - m_nValueStart >= kMaxValueBytes)
                    return Stop(BatchReportReader::kDamaged,
                                "a value longer than any a report holds");
                SetLimit();
                return true;
            }
            if (!Fill())
                return false;
            SetLimit();
            // A bound may fall on the new block's first byte, which makes the limit 0. The next
            // turn of the loop then finds which bound it was.
            if (m_nAt < m_nLimit)
                return true;
        }
    }
    // Returns false so that callers can pass it straight on as "no more bytes".
    bool Stop(BatchReportReader::Result result, const char* szWhy)
    {
        m_stop = result;
        m_strWhy = szWhy;
        m_bEnded = true;
        return false;
    }
    // Called only when the block is used up, as it overwrites the buffer. The interrupt is asked
    // for here, once a block, rather than at each byte.
    bool Fill()
    {
        if (m_interrupted && m_interrupted())
            return Stop(BatchReportReader::kInterrupted, "");
        for (;;) {
            const ssize_t n = ::read(m_fd, m_buffer, sizeof m_buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return Stop(BatchReportReader::kDamaged, "it could not be read");
            if (n == 0) {
                m_bEnded = true;
                return false;
            }
            // The old block's length must be added before the new one replaces it, or later
            // offsets, and with them both bounds, would be wrong.
            m_nBase += m_nLength;
            m_nAt = 0;
            m_nLength = size_t(n);
            return true;
        }
    }

    int m_fd;
    uint64_t m_nMaxBytes;
    const std::function<bool()>& m_interrupted;
    char m_buffer[65536];
    size_t m_nAt = 0;
    size_t m_nLength = 0;
    size_t m_nLimit = 0;
    uint64_t m_nBase = 0;       // the file offset of the buffer's first byte
    uint64_t m_nValueStart = 0; // the file offset where the last value ended
    bool m_bEnded = false;
};

// The bytes as the parser takes them; every copy reads the same file.
class ByteIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    explicit ByteIterator(FileBytes* pBytes = nullptr) : m_pBytes(pBytes) {}
    char operator*() const { return m_pBytes->Current(); }
    ByteIterator& operator++()
    {
        m_pBytes->Advance();
        return *this;
    }
    ByteIterator operator++(int)
    {
        // The copy shares the position with this iterator, so it moves on as well and does not
        // remember the byte passed.
        ByteIterator before = *this;
        m_pBytes->Advance();
        return before;
    }
    // Tells only whether both are at their end or neither is, which is all that a loop against the
    // end iterator needs. Two iterators in mid-file are equal wherever they stand. Comparing may
    // read the next block.
    bool operator==(const ByteIterator& other) const { return AtEnd() == other.AtEnd(); }
    bool operator!=(const ByteIterator& other) const { return !(*this == other); }

private:
    bool AtEnd() const { return !m_pBytes || m_pBytes->AtEnd(); }
    FileBytes* m_pBytes;
};

// One scalar value as the parser gave it.
struct Scalar {
    enum Type { kNull, kBool, kInteger, kFloat, kString } type = kNull;
    bool bValue = false;
    int64_t nValue = 0;
    double dValue = 0;
    std::string* pText = nullptr;

    // Zero for null, a truth value or text, so a member of the wrong type counts as 0 rather than
    // failing the report. A fraction is cut off: 2.9 gives 2.
    int64_t Integer() const
    {
        return type == kInteger ? nValue : type == kFloat ? int64_t(dValue) : 0;
    }
    double Number() const
    {
        return type == kInteger ? double(nValue) : type == kFloat ? dValue : 0;
    }
};

// What the task's source or output object held.
struct FileFields {
    // Tells an object from a missing member or one of another type; a source without it fails the
    // report, an output without it does not.
    bool bObject = false;
    bool bPath = false;
    std::string strPath;
    std::string strEscaped;
    bool bSha256 = false;
    // A hash that is not one (no 64 hex digits): the file is not vouched for.
    bool bBadHash = false;
    // Filled as members come, in whatever order. EndTask() decides whether it may be used.
    HashedFile file;

    // Empty again, keeping the strings' room for the next task.
    void Reset()
    {
        bObject = bPath = bSha256 = bBadHash = false;
        strPath.clear();
        strEscaped.clear();
        file = HashedFile();
    }
};

// What the task's resume object held.
struct KeptFields {
    bool bObject = false;
    // Size and inode are noted apart from their values, since a 0 in the identity could also mean
    // that the member was missing.
    bool bSize = false;
    bool bInode = false;
    TaskFiles::KeptOutput kept;
};

// The members a report's reader looks at.
enum Key {
    kOther,
    kKind,
    kBatch,
    kTasks,
    kSource,
    kOutput,
    kResume,
    kState,
    kReasonKey,
    kDetected,
    kPictures,
    kSoundFrames,
    kSoundSeconds,
    kPath,
    kPathEscaped,
    kSha256,
    kHeadSha256,
    kSize,
    kModifiedNs,
    kDevice,
    kInode,
    kFileSystem,
    kFolderDevice,
    kFolderFileSystem,
    kHasBirth,
    kModifiedSec,
    kModifiedNsec,
    kBornSec,
    kBornNsec,
    kTailCrc,
};

// A name not in the table gives kOther, whose value is passed over, so unknown members do no harm.
// Lengths are compared first, so that "size" is compared byte by byte only with the other names of
// four letters.
Key KeyOf(const std::string& strKey)
{
    static const struct {
        const char* szName;
        size_t nLength;
        Key key;
    } kKeys[] = {
#define KEY(name, key) {name, sizeof name - 1, key}
        KEY("kind", kKind),
        KEY("batch", kBatch),
        KEY("tasks", kTasks),
        KEY("source", kSource),
        KEY("output", kOutput),
        KEY("resume", kResume),
        KEY("state", kState),
        KEY("reasonKey", kReasonKey),
        KEY("detected", kDetected),
        KEY("pictures", kPictures),
        KEY("soundFrames", kSoundFrames),
        KEY("soundSeconds", kSoundSeconds),
        KEY("path", kPath),
        KEY("pathEscaped", kPathEscaped),
        KEY("sha256", kSha256),
        KEY("headSha256", kHeadSha256),
        KEY("size", kSize),
        KEY("modifiedNs", kModifiedNs),
        KEY("device", kDevice),
        KEY("inode", kInode),
        KEY("fileSystem", kFileSystem),
        KEY("folderDevice", kFolderDevice),
        KEY("folderFileSystem", kFolderFileSystem),
        KEY("hasBirth", kHasBirth),
        KEY("modifiedSec", kModifiedSec),
        KEY("modifiedNsec", kModifiedNsec),
        KEY("bornSec", kBornSec),
        KEY("bornNsec", kBornNsec),
        KEY("tailCrc", kTailCrc),
#undef KEY
    };
    for (const auto& known : kKeys)
        if (known.nLength == strKey.size() &&
            std::memcmp(known.szName, strKey.data(), known.nLength) == 0)
            return known.key;
    return kOther;
}

// Receives the parser's events. A handler that returns false ends the parsing. m_nDepth counts the
// open objects and arrays, and m_keys holds the last key seen at each depth, so a value's place is
// known from its own key and those above it. In {"tasks":[{"source":{"path":"a"}}]} the text "a"
// comes at depth 4, with kSource at 3 and kPath at 4.
class ReportHandler {
public:
    using json = nlohmann::json;

    ReportHandler(FileBytes& bytes, const std::function<void(ReportedTask&&)>& onTask)
        : m_bytes(bytes), m_onTask(onTask)
    {
    }

    bool null() { return Value(Scalar()); }
    bool boolean(bool b)
    {
        Scalar s;
        s.type = Scalar::kBool;
        s.bValue = b;
        return Value(s);
    }
    bool number_integer(json::number_integer_t n)
    {
        Scalar s;
        s.type = Scalar::kInteger;
        s.nValue = n;
        return Value(s);
    }
    bool number_unsigned(json::number_unsigned_t n)
    {
        Scalar s;
        s.type = Scalar::kInteger;
        // A number above the signed range turns negative here. FileValue() casts a size back to
        // unsigned and so gets it whole; a kept output's size stays negative and EndTask() refuses
        // it.
        s.nValue = int64_t(n);
        return Value(s);
    }
    bool number_float(json::number_float_t d, const std::string&)
    {
        Scalar s;
        s.type = Scalar::kFloat;
        s.dValue = d;
        return Value(s);
    }
    bool string(std::string& text)
    {
        Scalar s;
        s.type = Scalar::kString;
        s.pText = &text;
        return Value(s);
    }
    bool binary(json::binary_t&) { return Fail("binary data"); }
    bool key(std::string& text)
    {
        m_bytes.NoteValue();
        // A key comes before its value, so the value, or whatever opens next, finds it at this
        // depth.
        m_keys[m_nDepth] = KeyOf(text);
        return true;
    }
    bool start_object(std::size_t) { return Open(true); }
    bool end_object() { return Close(); }
    bool start_array(std::size_t) { return Open(false); }
    bool end_array() { return Close(); }
    bool parse_error(std::size_t nAt, const std::string&, const nlohmann::detail::exception&)
    {
        // The first reason stands, as it is the nearest to the cause.
        if (m_strWhy.empty())
            m_strWhy = "not JSON at byte " + std::to_string(nAt);
        return false;
    }

    // Stays set once a tasks array was opened, unlike m_bInTasks, so that an empty array still
    // counts as a report with tasks.
    bool m_bTasks = false;
    std::string m_strKind;
    std::string m_strBatch;
    std::string m_strWhy;

private:
    bool Fail(const char* szWhy)
    {
        if (m_strWhy.empty())
            m_strWhy = szWhy;
        return false;
    }
    // The key that names the value at the depth; none inside an array.
    Key KeyAt(int nDepth) const { return m_objects[nDepth] ? m_keys[nDepth] : kOther; }
    bool Open(bool bObject)
    {
        m_bytes.NoteValue();
        // The depth may reach kMaxDepth itself, which is why the arrays by depth have one element
        // more.
        if (m_nDepth >= kMaxDepth)
            return Fail("nested deeper than a report");
        if (m_nDepth == 0 && !bObject)
            return Fail("not a report");
        // Depth 1: the report's members; 2: its tasks; 3: a task's members.
        if (m_nDepth == 1 && !bObject && KeyAt(1) == kTasks)
            m_bTasks = m_bInTasks = true;
        if (m_nDepth == 2 && m_bInTasks) {
            if (!bObject)
                return Fail("a task that is no object");
            // Clears what the task before left; a member this one lacks would otherwise keep the
            // earlier task's value.
            m_task.Reset();
        }
        if (m_nDepth == 3 && m_bInTasks && bObject) {
            const Key key = KeyAt(3);
            if (key == kSource)
                m_task.source.bObject = true;
            else if (key == kOutput)
                m_task.output.bObject = true;
            else if (key == kResume)
                m_task.kept.bObject = true;
        }
        // Up to here m_nDepth was the depth of what encloses the new value. The key at the new
        // depth is cleared, as it may still be one from an earlier object there.
        ++m_nDepth;
        m_objects[m_nDepth] = bObject;
        m_keys[m_nDepth] = kOther;
        return true;
    }
    bool Close()
    {
        m_bytes.NoteValue();
        --m_nDepth;
        // While in the tasks, only the array's own end leads back to depth 1. An end that leads to
        // depth 2 is a task's.
        if (m_nDepth == 1 && m_bInTasks)
            m_bInTasks = false;
        if (m_nDepth == 2 && m_bInTasks)
            return EndTask();
        return true;
    }
    bool Value(const Scalar& value)
    {
        m_bytes.NoteValue();
        if (m_nDepth == 0)
            return Fail("not a report");
        // Kind and batch are only noted, as they may come before or after the tasks; judging them
        // is left to the user of the reader.
        if (m_nDepth == 1 && value.type == Scalar::kString) {
            if (KeyAt(1) == kKind)
                m_strKind = *value.pText;
            else if (KeyAt(1) == kBatch)
                m_strBatch = *value.pText;
        } else if (m_nDepth == 2 && m_bInTasks) {
            return Fail("a task that is no object");
        } else if (m_nDepth == 3 && m_bInTasks) {
            // Members of the task itself. Those of its source, output and resume objects come one
            // level deeper, and anything below that is ignored. The check of m_objects[4] leaves
            // out the elements of an array found in such a place.
            TaskValue(KeyAt(3), value);
        } else if (m_nDepth == 4 && m_bInTasks && m_objects[4]) {
            const Key parent = KeyAt(3);
            if (parent == kSource || parent == kOutput)
                FileValue(parent == kSource ? m_task.source : m_task.output, KeyAt(4), value);
            else if (parent == kResume)
                KeptValue(KeyAt(4), value);
        }
        return true;
    }
    void TaskValue(Key key, const Scalar& value)
    {
        ReportedTask& t = m_task.reported;
        if (value.type == Scalar::kString) {
            if (key == kState) {
                t.state = ReportedTask::StateOf(*value.pText);
            } else if (key == kReasonKey) {
                t.strReasonKey.assign(*value.pText);
            } else if (key == kDetected) {
                t.bDetected = true;
                t.strDetected.assign(*value.pText);
            }
        } else if (key == kDetected && value.type == Scalar::kNull) {
            // A null is an answer too: bDetected with an empty name differs from a report that
            // does not have the member.
            t.bDetected = true;
            t.strDetected.clear();
        } else if (key == kPictures) {
            t.nVideoFrames = value.Integer();
        } else if (key == kSoundFrames) {
            t.nAudioFrames = value.Integer();
        } else if (key == kSoundSeconds) {
            // Rounded to the nearest millisecond: 1.2346 seconds gives 1234.6 + 0.5, cut to 1235.
            t.nAudioMs = int64_t(value.Number() * 1000 + 0.5);
        }
    }
    static void FileValue(FileFields& f, Key key, const Scalar& value)
    {
        if (value.type == Scalar::kString) {
            if (key == kPath) {
                f.bPath = true;
                f.strPath.assign(*value.pText);
            } else if (key == kPathEscaped) {
                f.strEscaped.assign(*value.pText);
            } else if (key == kSha256) {
                bool bValid = false;
                f.bSha256 = true;
                f.file.sha256 = Sha256Digest::FromHex(*value.pText, bValid);
                // Once bad stays bad: a good hash read later, be it the other one or the same
                // member again, does not clear it.
                f.bBadHash = f.bBadHash || !bValid;
            } else if (key == kHeadSha256) {
                bool bValid = false;
                f.file.headSha256 = Sha256Digest::FromHex(*value.pText, bValid);
                f.bBadHash = f.bBadHash || !bValid;
            }
        } else if (key == kSize) {
            f.file.nSize = uint64_t(value.Integer());
        } else if (key == kModifiedNs) {
            f.file.nModifiedNs = value.Integer();
        }
    }
    void KeptValue(Key key, const Scalar& value)
    {
        KeptFields& k = m_task.kept;
        Kavro::Platform::FileIdentity& f = k.kept.file;
        // Numbers that use all 64 bits are written as text.
        if (value.type == Scalar::kString) {
            // Text without leading digits gives 0, and a number beyond 64 bits gives the largest
            // value. Neither fails the report.
            const uint64_t n = std::strtoull(value.pText->c_str(), nullptr, 10);
            switch (key) {
            case kDevice:
                f.device = n;
                break;
            case kInode:
                k.bInode = true;
                f.inode = n;
                break;
            case kFileSystem:
                f.fileSystem = n;
                break;
            case kFolderDevice:
                k.kept.folder.device = n;
                break;
            case kFolderFileSystem:
                k.kept.folder.fileSystem = n;
                break;
            default:
                break;
            }
            return;
        }
        if (value.type == Scalar::kBool) {
            if (key == kHasBirth)
                f.bHasBirth = value.bValue;
            return;
        }
        const int64_t n = value.Integer();
        switch (key) {
        case kSize:
            // A null or missing size would read as 0, the size of an empty file, so only a real
            // number counts as given.
            k.bSize = value.type == Scalar::kInteger || value.type == Scalar::kFloat;
            f.size = n;
            break;
        case kModifiedSec:
            f.modifiedSec = n;
            break;
        case kModifiedNsec:
            f.modifiedNsec = n;
            break;
        case kBornSec:
            f.bornSec = n;
            break;
        case kBornNsec:
            f.bornNsec = n;
            break;
        case kTailCrc:
            k.kept.nTailCrc = uint32_t(n);
            break;
        default:
            break;
        }
    }
    // The escaped form wins when both are there. False when it cannot be turned back into a path,
    // which fails the report rather than falling back to the plain one.
    static bool PathOf(const FileFields& f, std::string& strPath)
    {
        if (!f.strEscaped.empty())
            return UnescapedPath(f.strEscaped, strPath);
        strPath = f.strPath;
        return true;
    }
    bool EndTask()
    {
        // A fresh account, each string its own exact allocation, while the
        // task read keeps its room for the next: a report of many tasks then
        // costs a few allocations a task, none freed, and the heap stays
        // packed.
        const ReportedTask& read = m_task.reported;
        ReportedTask t;
        t.state = read.state;
        t.strReasonKey = read.strReasonKey;
        t.bDetected = read.bDetected;
        t.strDetected = read.strDetected;
        t.nVideoFrames = read.nVideoFrames;
        t.nAudioFrames = read.nAudioFrames;
        t.nAudioMs = read.nAudioMs;
        // The plain path must be there even when the escaped one is used. PathOf() fills strSource
        // as part of the condition.
        if (!m_task.source.bObject || !m_task.source.bPath || !PathOf(m_task.source, t.strSource))
            return Fail("a task without its source");
        if (m_task.output.bObject && !PathOf(m_task.output, t.strOutput))
            return Fail("a task whose output path is damaged");
        // A file is known by its hash; a source not read whole yet (a task
        // that had not ended) by its size, time and first bytes' hash. A
        // hash that is none vouches for nothing.
        if ((m_task.source.bSha256 || m_task.source.file.headSha256.bSet) &&
            !m_task.source.bBadHash) {
            t.source = m_task.source.file;
            t.source.bKnown = true;
        }
        // An output needs its whole hash; unlike for a source, the first bytes' hash is not
        // enough.
        if (m_task.output.bSha256 && !m_task.output.bBadHash) {
            t.output = m_task.output.file;
            t.output.bKnown = true;
        }
        const KeptFields& k = m_task.kept;
        // All or nothing: pKept stays null unless size and inode were both given and the size is
        // not negative. Other members may be missing and keep their defaults.
        if (k.bObject && k.bSize && k.bInode && k.kept.file.size >= 0) {
            t.pKept = std::make_unique<TaskFiles::KeptOutput>(k.kept);
        }
        // Handed over at once, before the rest of the report is read, so an error further on does
        // not take it back.
        m_onTask(std::move(t));
        return true;
    }

    // The task being read; its strings keep their room from task to task.
    struct Task {
        ReportedTask reported;
        FileFields source;
        FileFields output;
        KeptFields kept;

        void Reset()
        {
            reported.state = ReportedTask::kOtherState;
            reported.strReasonKey.clear();
            reported.bDetected = false;
            reported.strDetected.clear();
            reported.nVideoFrames = reported.nAudioFrames = reported.nAudioMs = 0;
            source.Reset();
            output.Reset();
            kept = KeptFields();
        }
    };

    FileBytes& m_bytes;
    const std::function<void(ReportedTask&&)>& m_onTask;
    // The open objects and arrays: 0 before the report's own, 1 among its members.
    int m_nDepth = 0;
    bool m_objects[kMaxDepth + 1] = {};
    Key m_keys[kMaxDepth + 1] = {};
    bool m_bInTasks = false;
    Task m_task;
};

} // namespace

// The names must match exactly, case included. An unknown one gives kOtherState and does not fail
// the report.
ReportedTask::State ReportedTask::StateOf(const std::string& strState)
{
    static const struct {
        const char* szName;
        State state;
    } kStates[] = {
        {"waiting", kWaiting}, {"converting", kConverting}, {"finished", kFinished},
        {"failed", kFailed},   {"paused", kPaused},         {"interrupted", kInterrupted},
    };
    for (const auto& known : kStates)
        if (strState == known.szName)
            return known.state;
    return kOtherState;
}

// onTask must hold a function, and may have been given tasks even when the result is not kRead,
// since a bound, an interrupt or damage can come after them. The caller must drop those tasks
// then. Kind and batch are set only once the file was parsed without a stop.
BatchReportReader::Result BatchReportReader::Read(const std::string& strPath, uint64_t nMaxBytes,
                                                  const std::function<bool()>& interrupted,
                                                  const std::function<void(ReportedTask&&)>& onTask)
{
    // Opened without waiting: a pipe with no writer would block the open.
    const int fd = ::open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Only a file that is not there counts as missing. One that may not be opened is damaged,
        // with the system's reason.
        if (errno == ENOENT)
            return kMissing;
        m_strWhy = std::string("it cannot be read: ") + std::strerror(errno);
        return kDamaged;
    }
    struct stat st;
    // Asks the open descriptor, not the path, so that the file checked is the one read even if
    // another is renamed over the path meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kNotRegular;
    }
    // Refuses a large file before reading any of it; FileBytes keeps the same bound for one that
    // grows later.
    if (uint64_t(st.st_size) > nMaxBytes) {
        ::close(fd);
        return kTooLarge;
    }
    FileBytes bytes(fd, nMaxBytes, interrupted);
    ReportHandler handler(bytes, onTask);
    // The last argument makes anything but whitespace after the report's closing brace an error.
    const bool bParsed = nlohmann::json::sax_parse(ByteIterator(&bytes), ByteIterator(), &handler,
                                                   nlohmann::json::input_format_t::json, true);
    ::close(fd);
    // Must come before the parser's result: input cut short by a bound or an interrupt looks like
    // broken JSON, and would be told as damage.
    if (bytes.m_stop != kRead) {
        m_strWhy = bytes.m_strWhy;
        return bytes.m_stop;
    }
    m_strKind = handler.m_strKind;
    m_strBatch = handler.m_strBatch;
    if (!bParsed) {
        m_strWhy = handler.m_strWhy.empty() ? "not JSON" : handler.m_strWhy;
        return kDamaged;
    }
    // Sound JSON without a tasks array, or with "tasks" naming something else, is no report.
    if (!handler.m_bTasks) {
        m_strWhy = "no tasks";
        return kDamaged;
    }
    return kRead;
}
