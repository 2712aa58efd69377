#include "convertor/StreamConvertorInit.h"

#include "Infra3/Error.h"
#include "convertor/FileToFile.h"
#include "convertor/StreamConvManager.h"
#include "convertor/StreamToFile.h"
#include "convertor/StreamToStream.h"

namespace Kavro {
namespace StreamConvertor {

namespace {
// Revision-control keyword of this source; stays "$Rev$" (revision 0) where
// the checkout does not expand it.
const char kRevision[] = "$Rev$";

// The apostrophes are U+2019 (UTF-8 E2 80 99).
const struct {
    int nCode;
    const char* pszText;
} kErrorTexts[] = {
    {SC_ERR_HANDLE, "Can\xE2\x80\x99t Create Handle, seriously"},
    {5, "Can\xE2\x80\x99t Open File, seriously"},
    {SC_ERR_ARGUMENT, "Input Param Error, normal"},
    {12, "Can\xE2\x80\x99t Get Packet, skip"},
    {SC_ERR_STREAM_ONLY, "Stream-Only Format, no file output"},
};
} // namespace

void StreamConvertorInit()
{
    // Made once per process; destroyed at exit, leaving the registry.
    static CStreamToStream::CFactory s_streamToStream;
    static CStreamToFile::CFactory s_streamToFile;
    static CFileToFile::CFactory s_fileToFile;
    for (const auto& entry : kErrorTexts)
        Infra::registerErrorMessage(entry.nCode, entry.pszText);
}

Infra::CModuleVersion StreamConvertorVersion()
{
    return Infra::CModuleVersion("Application", 1, 0, 0, kRevision, __DATE__);
}

} // namespace StreamConvertor
} // namespace Kavro
