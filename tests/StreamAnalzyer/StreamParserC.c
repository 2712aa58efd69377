/* A C caller of the parser's interface, built as C11 into the test program:
 * the header must stay usable from C. StreamParserCTest.cpp drives it. */
#include <stddef.h>
#include <stdint.h>

#include "StreamAnalzyer/StreamParser.h"

/* The record layouts as C sees them, in the order the C++ side lists them. */
int KavroCRecordLayout(size_t* pnValues, int nMax)
{
    const size_t anValues[] = {
        sizeof(FrameInfo),
        offsetof(FrameInfo, stDateTime),
        offsetof(FrameInfo, nTimeStamp),
        offsetof(FrameInfo, nEncryptType),
        offsetof(FrameInfo, pExt9CData),
        offsetof(FrameInfo, pExtB0Data),
        offsetof(FrameInfo, pCodecData),
        offsetof(FrameInfo, pExtB1Data),
        offsetof(FrameInfo, nFrameRateNum),
        offsetof(FrameInfo, nFrameRateDen),
        sizeof(FrameDateTime),
        sizeof(IndexInfo),
        offsetof(IndexInfo, nIndex),
        sizeof(ParseStatistics),
        offsetof(ParseStatistics, nMaxFrameLen),
        sizeof(RtpParserParam),
        offsetof(RtpParserParam, nFrameRate),
        sizeof(ParserInitParam),
        offsetof(ParserInitParam, hModule),
    };
    const int nCount = (int)(sizeof(anValues) / sizeof(anValues[0]));
    for (int i = 0; i < nCount && i < nMax; ++i)
        pnValues[i] = anValues[i];
    return nCount;
}

static int OnIndex(void* pObject, FrameInfo* pFrame, IndexInfo* pIndex, int nProgress, void* pUser)
{
    (void)pObject;
    (void)pFrame;
    (void)pIndex;
    (void)nProgress;
    (void)pUser;
    return 0;
}

/* What one stream session through the interface gave. */
typedef struct KavroCSession {
    int nCreated;       /* a handle was made */
    int nInputResult;   /* of the last input */
    int nType;
    int nVideoFrames;
    uint32_t nSum;      /* of every frame byte: the pointers must be valid */
    int nFlushResult;
    int nTypeSupport;   /* modes of the detected type */
    int nNoFile;        /* a file handle for a missing file (0 expected) */
} KavroCSession;

static void Drain(int hParser, KavroCSession* pSession)
{
    FrameInfo stFrame;
    while (ParserGetOneFrame(hParser, &stFrame) == PARSER_OK) {
        if (stFrame.nFrameType == FRAME_TYPE_VIDEO)
            ++pSession->nVideoFrames;
        for (int i = 0; stFrame.pFrame != NULL && i < stFrame.nFrameLen; ++i)
            pSession->nSum += stFrame.pFrame[i];
    }
}

/* Feeds the bytes in pieces of nPiece, fetching after each, then flushes. */
void KavroCStreamSession(uint8_t* pData, int nLen, int nPiece, KavroCSession* pSession)
{
    const ParserIndexCallback pfnIndex = OnIndex;
    const char* pszText = NULL;
    int hParser;

    pSession->nNoFile = ParserCreateFile("/nonexistent/kavro.bin", pfnIndex, NULL);
    hParser = ParserCreateStream(1 << 20);
    pSession->nCreated = hParser > 0;
    if (hParser <= 0)
        return;
    for (int nPos = 0; nPos < nLen; nPos += nPiece) {
        const int nSize = nLen - nPos < nPiece ? nLen - nPos : nPiece;
        pSession->nInputResult = ParserInputData(hParser, pData + nPos, nSize);
        Drain(hParser, pSession);
    }
    pSession->nFlushResult = ParserFlushStream(hParser);
    Drain(hParser, pSession);
    ParserGetStreamType(hParser, &pSession->nType);
    ParserGetTypeSupport(pSession->nType, &pSession->nTypeSupport);
    if (ParserGetErrorText(ParserGetLastError(hParser), &pszText) != PARSER_OK || pszText == NULL)
        pSession->nCreated = 0;
    ParserDestroy(hParser);
}
