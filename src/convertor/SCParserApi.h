// SCParserApi: the stream-mode functions of the parser that the conversion
// manager calls, gathered in one table so that tests can replay scripted
// frames instead of parsing real input.
#pragma once
#include <cstdint>

#include "StreamAnalzyer/StreamParser.h"

namespace Kavro {
namespace StreamConvertor {

struct SCParserApi {
    int (*pfnCreateStream)(int nBufferSize);
    int (*pfnCreateStreamByType)(int nStreamType, int nBufferSize);
    int (*pfnDestroy)(int hParser);
    int (*pfnInputData)(int hParser, uint8_t* pData, int nLen);
    int (*pfnGetOneFrame)(int hParser, StreamParser::FrameInfo* pFrame);
    int (*pfnFlushStream)(int hParser);
    int (*pfnSetKey)(int hParser, int nKeyType, const uint8_t* pKey, int nKeyLen);
    int (*pfnSetRtpParam)(int hParser, int nFlag, const StreamParser::RtpParserParam* pParam,
                          unsigned nSize);
    int (*pfnGetRtpParam)(int hParser, int nFlag, StreamParser::RtpParserParam* pParam,
                          unsigned* pnSize);
    // *pnType := the detected stream type, 0 while unknown. May be null (a
    // scripted parser): the type then counts as never known.
    int (*pfnGetStreamType)(int hParser, int* pnType);
    // Asks the parser to hand its queued frames over within a pass once they
    // grow large (ParserSetDrain). May be null: frames then wait for the end
    // of the pass.
    int (*pfnSetDrain)(int hParser, void (*pfnDrain)(void* pUser), void* pUser);
    // *pbVideo := 1 when the source's tables name a video (ParserGetDeclaredVideo).
    // May be null: no video counts as declared.
    int (*pfnGetDeclaredVideo)(int hParser, int* pbVideo);
};

// The table in use: the real parser unless a test replaced it.
const SCParserApi& SCParser();
// Replaces the table (null restores the real parser). Only while no handle exists.
void SCSetParserApi(const SCParserApi* pApi);

} // namespace StreamConvertor
} // namespace Kavro
