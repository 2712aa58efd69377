/*
 * Holds the parser table in use behind one atomic pointer, swapped whole.
 */
#include "convertor/SCParserApi.h"

#include <atomic>

namespace Kavro {
namespace StreamConvertor {

namespace {
// Filled by position, so the order must match the struct's members.
const SCParserApi kRealParser = {
    &ParserCreateStream, &ParserCreateStreamByType, &ParserDestroy,  &ParserInputData,
    &ParserGetOneFrame,  &ParserFlushStream,        &ParserSetKey,   &ParserSetRtpParam,
    &ParserGetRtpParam,  &ParserGetStreamType,      &ParserSetDrain,
    &ParserGetDeclaredVideo,
};
std::atomic<const SCParserApi*> g_pApi{&kRealParser};
} // namespace

const SCParserApi& SCParser()
{
    return *g_pApi.load();
}

void SCSetParserApi(const SCParserApi* pApi)
{
    // Only the pointer is kept: the caller's table must outlive its use.
    g_pApi.store(pApi ? pApi : &kRealParser);
}

} // namespace StreamConvertor
} // namespace Kavro
