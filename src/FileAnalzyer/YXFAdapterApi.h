// The exports of the outside storage adapter library (libYXFAdapter.so) as
// the parser calls them: C linkage, handles are 64-bit values by value.
#pragma once

#include <cstdint>

extern "C" {

// Connection parameters handed to yxfCreate; the texts are null-terminated
// and only need to live for the call.
struct YXFCreateParam {
    const char* pszHost;
    int32_t nPort;
    const char* pszUser;
    const char* pszPassword;
    uint8_t abyReserved[120]; // zero
};

// Connection handle.
typedef int64_t (*PFN_yxfCreate)(const YXFCreateParam* pParam);
// Non-zero when the connection is usable.
typedef int (*PFN_isYXFHandleValid)(int64_t hConnection);
// File handle of the path within the store; the flag is always 1.
typedef int64_t (*PFN_yxfOpenFile)(int64_t hConnection, const char* pszPath, int nFlag);
// 1 when the file is open.
typedef int (*PFN_isYXFFileHandleValid)(int64_t hFile);
// Bytes read (> 0); 0 nothing available yet; -1 end or failure (close the
// file); other negative values: stop.
typedef int (*PFN_yxfRead)(int64_t hFile, void* pBuffer, int32_t nLen);
// whence 0 begin, 1 current, 2 end; 1 on success.
typedef int (*PFN_yxfSeek)(int64_t hFile, int64_t nOffset, int nWhence);
typedef int64_t (*PFN_yxfTell)(int64_t hFile);
typedef void (*PFN_yxfCloseFile)(int64_t hFile);
typedef void (*PFN_yxfClose)(int64_t hConnection);
// Resolved, never called.
typedef int (*PFN_yxfGetLastError)();
typedef const char* (*PFN_yxfGetErrorMsg)(int nCode);

} // extern "C"
