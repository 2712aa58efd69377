// The functions of the parser's C-style interface that work on stream-mode
// handles, and those shared by both modes.

#include <cstddef>
#include <cstring>
#include <new>

#include "FileAnalzyer/SPModule.h"
#include "StreamAnalzyer/HandleMgr.h"
#include "StreamAnalzyer/StreamAnalyzer.h"
#include "StreamAnalzyer/StreamParser.h"

using namespace Kavro::StreamParser;

namespace {

// The position of a text is its error code, so entry 6 answers PARSER_ERR_PARAM and entry 17 is
// the last. Inserting or removing a line in the middle would shift the text of each code behind
// it.
const char* const kErrorTexts[] = {
    "Success!",
    "Invalid handle!",
    "File type no supported!",
    "Stream type no supported!",
    "Create thread failed!",
    "Close thread failed!",
    "Null parameters",
    "Index out of range",
    "File size is 0",
    "File bad formatted!",
    "File read error!",
    "File open error!",
    "Buffer inside dll is overflow!",
    "System is out of memory!",
    "list is empty",
    "IVS version is wrong!",
    "IVS object count out of range!",
    "IVS parse type is not supported!",
};

// nModes holds ParserTypeSupport values, which combine as bits: 1 for stream, 2 for file, 3 for
// both.
struct TypeSupportRow {
    int32_t nStreamType;
    int32_t nModes;
};

// What the interface promises per type; the factories decide what is made.
// Rows beyond those listed are {0, 0}.
const TypeSupportRow kTypeSupport[256] = {
    {0, 0},   {1, 3},   {3, 3},   {4, 3},   {5, 1},   {6, 3},   {7, 1},   {8, 3},   {9, 2},
    {10, 2},  {11, 3},  {12, 1},  {13, 3},  {14, 3},  {15, 2},  {16, 3},  {17, 3},  {18, 3},
    {19, 2},  {20, 1},  {21, 3},  {22, 3},  {23, 3},  {24, 3},  {25, 3},  {26, 3},  {27, 2},
    {28, 1},  {29, 3},  {30, 1},  {31, 3},  {129, 3}, {130, 3}, {131, 3}, {132, 3}, {133, 3},
    {134, 3}, {135, 1}, {136, 0}, {137, 3}, {138, 3}, {139, 3}, {140, 3}, {141, 3}, {142, 3},
    {143, 3}, {144, 3}, {145, 1}, {146, 3}, {147, 1}, {149, 1}, {150, 3}, {151, 1},
};

// Order in which the RTP parameters are handed to the parser.
struct RtpParamKey {
    const char* pszName;
    size_t nOffset;
};
// nReserved has no row, so setting ignores it and reading leaves the caller's value alone. The
// order differs from the record's (payload type comes before encode type) and matters for reading
// too, where one value slot is carried from key to key.
const RtpParamKey kRtpParamKeys[] = {
    {"rtp_payload_type", offsetof(RtpParserParam, nPayloadType)},
    {"rtp_encode_type", offsetof(RtpParserParam, nEncodeType)},
    {"rtp_audio_sample", offsetof(RtpParserParam, nAudioSample)},
    {"rtp_audio_channels", offsetof(RtpParserParam, nAudioChannels)},
    {"rtp_channel_count", offsetof(RtpParserParam, nChannelCount)},
    {"rtp_channel_id", offsetof(RtpParserParam, nChannelId)},
    {"rtp_discard_flag", offsetof(RtpParserParam, nDiscardFlag)},
    {"rtp_audio_payload_type", offsetof(RtpParserParam, nAudioPayloadType)},
    {"rtp_audio_encode_type", offsetof(RtpParserParam, nAudioEncodeType)},
    {"rtp_deinter_lace", offsetof(RtpParserParam, nDeinterlace)},
    {"rtp_frame_rate", offsetof(RtpParserParam, nFrameRate)},
};

// Gives access to a field in place, without a copy. nOffset must be the offset of an int32_t
// member, as the rows of kRtpParamKeys supply.
int32_t* RtpField(RtpParserParam* pParam, size_t nOffset)
{
    return reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(pParam) + nOffset);
}

// A stream analyser taken from the table for the length of one call.
class CStreamLock {
public:
    explicit CStreamLock(int hParser)
        : m_hParser(hParser), m_pStream(CHandleMgr::Instance().LockStream(hParser))
    {
    }
    // Runs after the return expression of the calling function is evaluated, so the analyser stays
    // held for the whole forwarded call and is let go on early returns too. A failed lock took
    // nothing and must not be released.
    ~CStreamLock()
    {
        if (m_pStream != nullptr)
            CHandleMgr::Instance().Release(m_hParser);
    }
    // A copy would release the same handle a second time.
    CStreamLock(const CStreamLock&) = delete;
    CStreamLock& operator=(const CStreamLock&) = delete;

    // Does not check for null: callers test the lock with operator bool first.
    CStreamAnalyzer* operator->() const { return m_pStream; }
    explicit operator bool() const { return m_pStream != nullptr; }

private:
    int m_hParser;
    CStreamAnalyzer* m_pStream;
};

// Shared by both create functions. Until AddHandle succeeds the analyser belongs to this function,
// which deletes it on each failure path; afterwards it is reached through the handle and goes by
// ParserDestroy.
int CreateStream(int nStreamType, int nBufferSize)
{
    CStreamAnalyzer* pStream = new (std::nothrow) CStreamAnalyzer(nBufferSize);
    if (pStream == nullptr)
        return 0;
    // Just one of the two calls prepares the analyser: a preset type goes through SetStreamType,
    // an unknown one through Init.
    const int nResult =
        nStreamType != STREAM_TYPE_UNKNOWN ? pStream->SetStreamType(nStreamType) : pStream->Init();
    if (nResult != PARSER_OK) {
        delete pStream;
        return 0;
    }
    const int hParser = CHandleMgr::Instance().AddHandle(pStream, HANDLE_KIND_STREAM);
    // The table reports failure with a negative number, while callers of the interface expect 0.
    if (hParser < 0) {
        delete pStream;
        return 0;
    }
    return hParser;
}

} // namespace

extern "C" {

int ParserInit(const ParserInitParam* pParam)
{
    // A null record leaves a module handle set earlier in place.
    if (pParam != nullptr)
        SPSetModuleHandle(pParam->hModule);
    return PARSER_OK;
}

int ParserCleanup()
{
    return PARSER_OK;
}

int ParserDestroy(int hParser)
{
    return CHandleMgr::Instance().Destroy(hParser) ? PARSER_OK : PARSER_ERR_INVALID_HANDLE;
}

int ParserGetLastError(int hParser)
{
    return CHandleMgr::Instance().GetLastError(hParser);
}

int ParserGetErrorText(int nCode, const char** ppText)
{
    if (ppText == nullptr)
        return PARSER_ERR_PARAM;
    // Taken from the array, so an added text widens the accepted range by itself. With 18 texts,
    // codes -1 and 18 both give the unknown text.
    const int nCount = static_cast<int>(sizeof(kErrorTexts) / sizeof(kErrorTexts[0]));
    *ppText = nCode >= 0 && nCode < nCount ? kErrorTexts[nCode] : "Unknown error!";
    return PARSER_OK;
}

int ParserGetTypeSupport(int nStreamType, int* pnModes)
{
    if (pnModes == nullptr)
        return PARSER_ERR_PARAM;
    *pnModes = 0;
    // Rows are searched because a row's position is not its type: type 3 sits at index 2. A type
    // without a row, such as 2, leaves the answer at 0 and still counts as success. The unlisted
    // rows are zero-filled and could only match type 0, which the first row already answers.
    for (const TypeSupportRow& row : kTypeSupport) {
        if (row.nStreamType == nStreamType) {
            *pnModes = row.nModes;
            break;
        }
    }
    return PARSER_OK;
}

int ParserCreateStream(int nBufferSize)
{
    return CreateStream(STREAM_TYPE_UNKNOWN, nBufferSize);
}

int ParserCreateStreamByType(int nStreamType, int nBufferSize)
{
    return CreateStream(nStreamType, nBufferSize);
}

int ParserInputData(int hParser, uint8_t* pData, int nLen)
{
    // The lock spans the whole input, including a drain callback made within it. A callback that
    // fetches frames locks the same handle again, so nested locks must keep working.
    CStreamLock stream(hParser);
    if (!stream)
        return PARSER_ERR_INVALID_HANDLE;
    return stream->InputData(pData, nLen);
}

int ParserGetOneFrame(int hParser, FrameInfo* pFrame)
{
    CStreamLock stream(hParser);
    if (!stream)
        return PARSER_ERR_INVALID_HANDLE;
    // The handle is judged before the pointer, so a bad handle with a null record gives 1, not 6.
    if (pFrame == nullptr)
        return PARSER_ERR_PARAM;
    return stream->GetOneFrame(pFrame);
}

int ParserSetDrain(int hParser, void (*pfnDrain)(void* pUser), void* pUser)
{
    CStreamLock stream(hParser);
    if (!stream)
        return PARSER_ERR_INVALID_HANDLE;
    stream->SetDrain(pfnDrain, pUser);
    return PARSER_OK;
}

int ParserGetStreamType(int hParser, int* pnType)
{
    if (pnType == nullptr)
        return PARSER_ERR_PARAM;
    CStreamLock stream(hParser);
    if (!stream) {
        *pnType = 0;
        return PARSER_ERR_INVALID_HANDLE;
    }
    *pnType = stream->GetStreamType();
    return PARSER_OK;
}

int ParserGetDeclaredVideo(int hParser, int* pbVideo)
{
    if (pbVideo == nullptr)
        return PARSER_ERR_PARAM;
    *pbVideo = 0;
    CStreamLock stream(hParser);
    if (!stream)
        return PARSER_ERR_INVALID_HANDLE;
    // The start value matters: IStreamAnalzyer's default GetParam returns true without writing,
    // and the answer must then be 0.
    int64_t nValue = 0;
    if (stream->GetParam(Kavro::Infra::flex_string("declared_video"), &nValue))
        *pbVideo = nValue != 0 ? 1 : 0;
    return PARSER_OK;
}

int ParserSetKey(int hParser, int nKeyType, const uint8_t* pKey, int nKeyLen)
{
    CStreamLock stream(hParser);
    if (!stream)
        return PARSER_ERR_INVALID_HANDLE;
    return stream->SetKey(nKeyType, pKey, nKeyLen);
}

int ParserGetRemainData(int hParser, const uint8_t** ppData, int* pnLen)
{
    CStreamLock stream(hParser);
    if (!stream)
        return PARSER_ERR_INVALID_HANDLE;
    // A separate variable is needed because C++ does not convert a const uint8_t** to the
    // uint8_t** that GetRemainData takes.
    uint8_t* pData = nullptr;
    const int nResult = stream->GetRemainData(ppData != nullptr ? &pData : nullptr, pnLen);
    if (nResult == PARSER_OK)
        *ppData = pData;
    return nResult;
}

int ParserFlushStream(int hParser)
{
    CStreamLock stream(hParser);
    if (!stream)
        return PARSER_ERR_INVALID_HANDLE;
    return stream->Flush();
}

int ParserClearStream(int hParser)
{
    CStreamLock stream(hParser);
    if (!stream)
        return PARSER_ERR_INVALID_HANDLE;
    return stream->Clear();
}

int ParserSetRtpParam(int hParser, int nFlag, const RtpParserParam* pParam, unsigned nSize)
{
    if (pParam == nullptr)
        return PARSER_ERR_PARAM;
    CStreamLock stream(hParser);
    if (!stream)
        return PARSER_ERR_INVALID_HANDLE;
    // Another flag succeeds without applying anything, even when nSize is too small, since the
    // size is checked later.
    if (nFlag != 0)
        return PARSER_OK;
    if (nSize < sizeof(RtpParserParam))
        return PARSER_ERR_PARAM;
    // RtpField needs a writable record, and the caller's is const.
    RtpParserParam param = *pParam;
    // Results of SetParam are not looked at: a refused parameter neither stops the following ones
    // nor changes the return value.
    for (const RtpParamKey& key : kRtpParamKeys)
        stream->SetParam(Kavro::Infra::flex_string(key.pszName), *RtpField(&param, key.nOffset), 0);
    return PARSER_OK;
}

int ParserGetRtpParam(int hParser, int nFlag, RtpParserParam* pParam, unsigned* pnSize)
{
    if (pParam == nullptr || pnSize == nullptr)
        return PARSER_ERR_PARAM;
    CStreamLock stream(hParser);
    if (!stream)
        return PARSER_ERR_INVALID_HANDLE;
    // Size 0 tells the caller that nothing was written to the record.
    if (nFlag != 0) {
        *pnSize = 0;
        return PARSER_OK;
    }
    // On input *pnSize is the room the caller offers; on success it becomes the 48 bytes filled.
    if (*pnSize < sizeof(RtpParserParam))
        return PARSER_ERR_PARAM;
    // One value slot for every key: a parser that does not know a key leaves
    // the previous key's value in it.
    int64_t nValue = 0;
    for (const RtpParamKey& key : kRtpParamKeys) {
        stream->GetParam(Kavro::Infra::flex_string(key.pszName), &nValue);
        // Copies the first four bytes of the 64-bit value, which on a little-endian machine are
        // its low half: 8000 arrives as 8000 and -1 as -1.
        std::memcpy(RtpField(pParam, key.nOffset), &nValue, sizeof(int32_t));
    }
    *pnSize = sizeof(RtpParserParam);
    return PARSER_OK;
}

} // extern "C"
