#include "Infra3/File.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Infra3/Assert.h"
#include "Infra3/Print.h"
#include "platform/Platform.h"

namespace Kavro {
namespace Infra {

namespace {

// The source path the diagnostic lines name, with their fixed line numbers.
const char* const kSourceFile = ".\\Src\\Infra3\\File.cpp";

template <class Pos>
struct FileRecord {
    FILE* m_handle = nullptr;
    uint8_t* m_buffer = nullptr;
    Pos m_length = 0;
    Pos m_position = 0;
    IFileSystem* m_opt = FileDefaultOpt::instance();
};

// What differs between the 64-bit file and its 32-bit twin.
struct LfsTraits {
    typedef int64_t Pos;
    typedef uint64_t Size;
    static int seek(IFileSystem* fs, FILE* h, Pos offset, int whence)
    {
        return fs->fseek64(h, offset, whence);
    }
    static Pos tell(IFileSystem* fs, FILE* h) { return fs->ftell64(h); }
    static Pos fromSize(int64_t size) { return size; }
};

struct SmallTraits {
    typedef int32_t Pos;
    typedef uint32_t Size;
    static int seek(IFileSystem* fs, FILE* h, Pos offset, int whence)
    {
        return fs->fseek(h, offset, whence);
    }
    static Pos tell(IFileSystem* fs, FILE* h) { return fs->ftell(h); }
    static Pos fromSize(int64_t size) { return static_cast<int32_t>(static_cast<uint32_t>(size)); }
};

// Mode text for the open flags; empty for an access value other than 0, 1, 2.
std::string modeText(unsigned int flags)
{
    std::string mode;
    switch (flags & fileAccessMask) {
    case fileAccessRead:
        mode = "rb";
        break;
    case fileAccessWrite:
        mode = (flags & fileAppend) ? "ab" : "wb";
        break;
    case fileAccessReadWrite:
        if (!(flags & fileCreate))
            mode = "rb+";
        else
            mode = (flags & fileAppend) ? "ab+" : "wb+";
        break;
    default:
        return mode;
    }
    if (flags & fileNoInherit)
        mode += "e";
    return mode;
}

template <class Pos>
void raiseLength(FileRecord<Pos>& rec)
{
    if (rec.m_position > rec.m_length)
        rec.m_length = rec.m_position;
}

template <class Pos>
void closeRecord(FileRecord<Pos>& rec)
{
    if (!rec.m_handle)
        return;
    rec.m_opt->fclose(rec.m_handle);
    rec.m_handle = nullptr;
    rec.m_length = 0;
    std::free(rec.m_buffer);
    rec.m_buffer = nullptr;
    rec.m_position = 0;
    rec.m_opt = FileDefaultOpt::instance();
}

// What the destructors do: close, and free a buffer left without a file.
template <class Pos>
void destroyRecord(FileRecord<Pos>& rec)
{
    if (rec.m_handle)
        closeRecord(rec);
    if (rec.m_buffer) {
        closeRecord(rec);
        std::free(rec.m_buffer);
        rec.m_buffer = nullptr;
    }
}

// The shared steps of open, load and unload call the object's own virtual
// operations (file.close(), file.seek()...), as the members themselves would.
template <class T, class File>
bool openFile(File& file, FileRecord<typename T::Pos>& rec, const char* path, unsigned int flags)
{
    if (rec.m_handle)
        file.close();
    if (rec.m_buffer)
        file.unload();
    rec.m_opt = getFileSystem(path);
    KAVRO_ASSERT(rec.m_opt);
    std::string mode = modeText(flags);
    if (mode.empty()) {
        errno = EINVAL;
        return false;
    }
    FILE* handle = rec.m_opt->fopen(path, mode.c_str());
    if (!handle)
        return false;
    rec.m_handle = handle;
    typename T::Pos pos = T::tell(rec.m_opt, handle);
    rec.m_position = pos < 0 ? 0 : pos;
    rec.m_length = 0;
    if (!(flags & fileCreate) || (flags & fileAppend)) {
        FileInfo info;
        if (rec.m_opt->stat(path, &info) == 0)
            rec.m_length = T::fromSize(info.nSize);
    }
    return true;
}

template <class File, class Pos>
void unloadFile(File& file, FileRecord<Pos>& rec)
{
    file.close();
    std::free(rec.m_buffer);
    rec.m_buffer = nullptr;
}

// The caller has checked that no buffer is loaded; className names it in the
// message of a short read.
template <class T, class File>
uint8_t* loadFile(File& file, FileRecord<typename T::Pos>& rec, const char* path,
                  const char* className, int line)
{
    if (!file.open(path, fileAppend))
        return nullptr;
    typename T::Pos length = rec.m_length;
    if (length == 0) {
        length = file.seek(0, 2);
        file.seek(0, 0);
        rec.m_length = length;
    }
    if (length <= 0 || static_cast<uint64_t>(length) > UINT32_MAX)
        return nullptr;
    // One spare zero byte so a text file can be read as a string.
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length) + 1));
    if (!buffer)
        return nullptr;
    buffer[length] = 0;
    rec.m_buffer = buffer;
    file.seek(0, 0);
    typename T::Size got = file.read(buffer, static_cast<typename T::Size>(length));
    if (got != static_cast<typename T::Size>(length)) {
        int err = errno;
        systemCall("ls");
        printError("[%s:%d] this:%p tid:%d, %s::load(): filename(%s), length(%jd), ret(%jd), %s\n",
                   kSourceFile, line, static_cast<void*>(&file), Platform::currentThreadId(),
                   className, path, static_cast<intmax_t>(length), static_cast<intmax_t>(got),
                   std::strerror(err));
        file.unload();
        return nullptr;
    }
    return buffer;
}

template <class T>
typename T::Pos seekRecord(FileRecord<typename T::Pos>& rec, typename T::Pos offset, int whence)
{
    typedef typename T::Pos Pos;
    if (!rec.m_handle)
        return 0;
    if (whence == 0 || whence == 1) {
        Pos target = whence == 0 ? offset : static_cast<Pos>(rec.m_position + offset);
        if (target == rec.m_position)
            return target;
    }
    if (T::seek(rec.m_opt, rec.m_handle, offset, whence) < 0)
        return 0;
    Pos pos = T::tell(rec.m_opt, rec.m_handle);
    rec.m_position = pos < 0 ? 0 : pos;
    return rec.m_position;
}

template <class T>
typename T::Pos lengthRecord(FileRecord<typename T::Pos>& rec)
{
    if (!rec.m_handle)
        return 0;
    if (rec.m_length == 0) {
        typename T::Pos old = rec.m_position;
        rec.m_length = seekRecord<T>(rec, 0, 2);
        seekRecord<T>(rec, old, 0);
    }
    return rec.m_length;
}

template <class T>
void flushRecord(FileRecord<typename T::Pos>& rec)
{
    if (!rec.m_handle)
        return;
    rec.m_opt->fflush(rec.m_handle);
    typename T::Pos pos = T::tell(rec.m_opt, rec.m_handle);
    if (pos >= 0)
        rec.m_position = pos;
    raiseLength(rec);
}

template <class Pos>
char* getsRecord(FileRecord<Pos>& rec, char* buffer, int size)
{
    if (!rec.m_handle || !buffer)
        return nullptr;
    char* line = rec.m_opt->fgets(buffer, size, rec.m_handle);
    if (!line)
        return nullptr;
    rec.m_position += static_cast<Pos>(std::strlen(buffer));
    return line;
}

template <class Pos>
Pos putsRecord(FileRecord<Pos>& rec, const char* text)
{
    if (!rec.m_handle || !text)
        return 0;
    Pos result = static_cast<Pos>(rec.m_opt->fputs(text, rec.m_handle));
    if (result != -1)
        rec.m_position += static_cast<Pos>(std::strlen(text));
    raiseLength(rec);
    return result;
}

template <class Pos>
Pos extendedOpRecord(FileRecord<Pos>& rec, uint32_t a, uint32_t b)
{
    if (!rec.m_handle)
        return -1;
    Pos result = static_cast<Pos>(rec.m_opt->extendedOp(fileno(rec.m_handle), a, b));
    if (result > 0) {
        rec.m_position += result;
        raiseLength(rec);
    }
    return result;
}

bool isOk(int result)
{
    return result == 0;
}

} // namespace

// ---- CLfsFile ----

struct CLfsFile::Internal : FileRecord<int64_t> {};

CLfsFile::CLfsFile() : m_internal(new Internal) {}

CLfsFile::~CLfsFile()
{
    destroyRecord(*m_internal);
    delete m_internal;
}

bool CLfsFile::open(const char* path, unsigned int flags)
{
    return openFile<LfsTraits>(*this, *m_internal, path, flags);
}

void CLfsFile::close()
{
    closeRecord(*m_internal);
}

uint8_t* CLfsFile::load(const char* path)
{
    KAVRO_ASSERT(!m_internal->m_buffer);
    return loadFile<LfsTraits>(*this, *m_internal, path, "CLfsFile", 1050);
}

void CLfsFile::unload()
{
    unloadFile(*this, *m_internal);
}

uint64_t CLfsFile::read(void* buffer, uint64_t size)
{
    if (!m_internal->m_handle)
        return UINT64_MAX;
    if (size == 0)
        return 0;
    uint8_t* dest = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < size) {
        uint64_t rest = size - done;
        size_t piece = static_cast<size_t>(rest > 0x7FFFFFFF ? 0x7FFFFFFF : rest);
        size_t got = m_internal->m_opt->fread(dest + done, 1, piece, m_internal->m_handle);
        if (got == 0 || got == static_cast<size_t>(-1)) {
            printError("[%s:%d] this:%p tid:%d, fread get error,total %jd has read %jd,expected "
                       "%zu return %zu\n",
                       kSourceFile, 1086, static_cast<void*>(this), Platform::currentThreadId(),
                       static_cast<intmax_t>(size), static_cast<intmax_t>(done), piece, got);
            break;
        }
        done += got;
    }
    m_internal->m_position += static_cast<int64_t>(done);
    return done;
}

uint64_t CLfsFile::write(const void* data, uint64_t size)
{
    if (!m_internal->m_handle)
        return UINT64_MAX;
    if (size == 0)
        return 0;
    const uint8_t* src = static_cast<const uint8_t*>(data);
    uint64_t done = 0;
    while (done < size) {
        uint64_t rest = size - done;
        size_t piece = static_cast<size_t>(rest > 0x7FFFFFFF ? 0x7FFFFFFF : rest);
        size_t put = m_internal->m_opt->fwrite(src + done, 1, piece, m_internal->m_handle);
        if (put == 0 || put == static_cast<size_t>(-1)) {
            printError("[%s:%d] this:%p tid:%d, fwrite get error,total %jd has write %jd,expected "
                       "%zu return %zu",
                       kSourceFile, 1114, static_cast<void*>(this), Platform::currentThreadId(),
                       static_cast<intmax_t>(size), static_cast<intmax_t>(done), piece, put);
            break;
        }
        done += put;
    }
    int64_t pos = m_internal->m_opt->ftell64(m_internal->m_handle);
    if (pos >= 0)
        m_internal->m_position = pos;
    raiseLength(*m_internal);
    return done;
}

void CLfsFile::flush()
{
    flushRecord<LfsTraits>(*m_internal);
}

int64_t CLfsFile::seek(int64_t offset, int whence)
{
    return seekRecord<LfsTraits>(*m_internal, offset, whence);
}

int64_t CLfsFile::getPosition()
{
    return m_internal->m_handle ? m_internal->m_position : 0;
}

int64_t CLfsFile::getLength()
{
    return lengthRecord<LfsTraits>(*m_internal);
}

char* CLfsFile::gets(char* buffer, uint64_t size)
{
    if (!m_internal->m_handle)
        return nullptr;
    if (size >= (1ULL << 31)) {
        printError("[%s:%d] this:%p tid:%d, Bytes need to be seeked has been over the "
                   "KAVRO_MAX_INT_VALUE.\n",
                   kSourceFile, 1222, static_cast<void*>(this), Platform::currentThreadId());
        return nullptr;
    }
    return getsRecord(*m_internal, buffer, static_cast<int>(size));
}

int64_t CLfsFile::puts(const char* text)
{
    return putsRecord(*m_internal, text);
}

bool CLfsFile::isOpen()
{
    return m_internal->m_handle != nullptr;
}

int64_t CLfsFile::extendedOp(uint32_t a, uint32_t b)
{
    return extendedOpRecord(*m_internal, a, b);
}

// ---- path operations of both classes ----

bool CFilePathOps::rename(const char* oldPath, const char* newPath)
{
    return isOk(getFileSystem(oldPath)->rename(oldPath, newPath));
}
bool CFilePathOps::remove(const char* path)
{
    return isOk(getFileSystem(path)->remove(path));
}
bool CFilePathOps::makeDirectory(const char* path)
{
    return isOk(getFileSystem(path)->mkdir(path));
}
bool CFilePathOps::removeDirectory(const char* path)
{
    return isOk(getFileSystem(path)->rmdir(path));
}
bool CFilePathOps::statFS(const char* path, uint64_t* freeToCaller, uint64_t* totalBytes,
                          uint64_t* totalFree)
{
    return isOk(getFileSystem(path)->statfs(path, freeToCaller, totalBytes, totalFree));
}
bool CFilePathOps::access(const char* path, int mode)
{
    return isOk(getFileSystem(path)->access(path, mode));
}
bool CFilePathOps::stat(const char* path, FileInfo* info)
{
    return isOk(getFileSystem(path)->stat(path, info));
}

// ---- CFile ----

struct CFile::Internal : FileRecord<int32_t> {};

CFile::CFile() : m_internal(new Internal) {}

CFile::~CFile()
{
    destroyRecord(*m_internal);
    delete m_internal;
}

bool CFile::open(const char* path, unsigned int flags)
{
    return openFile<SmallTraits>(*this, *m_internal, path, flags);
}

void CFile::close()
{
    closeRecord(*m_internal);
}

uint8_t* CFile::load(const char* path)
{
    KAVRO_ASSERT(!m_internal->m_buffer);
    return loadFile<SmallTraits>(*this, *m_internal, path, "CFile", 649);
}

void CFile::unload()
{
    unloadFile(*this, *m_internal);
}

uint32_t CFile::read(void* buffer, uint32_t size)
{
    if (!m_internal->m_handle)
        return UINT32_MAX;
    size_t got = m_internal->m_opt->fread(buffer, 1, size, m_internal->m_handle);
    m_internal->m_position += static_cast<int32_t>(got);
    return static_cast<uint32_t>(got);
}

uint32_t CFile::write(const void* data, uint32_t size)
{
    if (!m_internal->m_handle)
        return UINT32_MAX;
    size_t put = m_internal->m_opt->fwrite(data, 1, size, m_internal->m_handle);
    if (put < size) {
        int err = errno;
        printError("fwrite failed, expected:%lu, actual:%lu,errno=%d, errmsg:%s\n",
                   static_cast<unsigned long>(size), static_cast<unsigned long>(put), err,
                   std::strerror(err));
    }
    int32_t pos = m_internal->m_opt->ftell(m_internal->m_handle);
    if (pos >= 0)
        m_internal->m_position = pos;
    raiseLength(*m_internal);
    return static_cast<uint32_t>(put);
}

void CFile::flush()
{
    flushRecord<SmallTraits>(*m_internal);
}

int32_t CFile::seek(int32_t offset, int whence)
{
    return seekRecord<SmallTraits>(*m_internal, offset, whence);
}

int32_t CFile::getPosition()
{
    return m_internal->m_handle ? m_internal->m_position : 0;
}

int32_t CFile::getLength()
{
    return lengthRecord<SmallTraits>(*m_internal);
}

char* CFile::gets(char* buffer, uint32_t size)
{
    // fgets takes an int size.
    if (size > INT_MAX)
        return nullptr;
    return getsRecord(*m_internal, buffer, static_cast<int>(size));
}

int32_t CFile::puts(const char* text)
{
    return putsRecord(*m_internal, text);
}

bool CFile::isOpen()
{
    return m_internal->m_handle != nullptr;
}

int32_t CFile::extendedOp(uint32_t a, uint32_t b)
{
    return extendedOpRecord(*m_internal, a, b);
}

} // namespace Infra
} // namespace Kavro
