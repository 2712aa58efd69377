/*
 * Passes a component's options, key and index-block requests to the CStreamConvManager singleton
 * by handle, and turns its result codes into plain bools. No conversion state is kept here: the
 * handle, the pre-header length and the property map belong to the caller and come in as
 * arguments. The end of a conversion has a fixed order: flush, read the counts, remove an output
 * without frames, then destroy the handle, since the earlier steps reach the conversion through
 * it.
 */
#include "convertor/FileComponentOps.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "convertor/StreamConvManager.h"

namespace Kavro {
namespace StreamConvertor {
namespace FileComponentOps {

bool SetOption(int nHandle, const char* pszName, int64_t nValue, int32_t& nPreHeaderLen)
{
    if (!pszName)
        return false;
    if (strcmp(pszName, "convertmode") == 0) {
        if (nValue != 0 && nValue != 1)
            return false;
        return CStreamConvManager::Instance().SetConvertMode(nHandle, nValue) == SC_OK;
    }
    if (strcmp(pszName, "preheaderlen") == 0) {
        // Kept for the next open, so this needs no live handle. Only the low 32 bits stay:
        // 4294967301 becomes 5.
        nPreHeaderLen = int32_t(uint32_t(uint64_t(nValue)));
        return true;
    }
    return false;
}

bool SetOptionData(int nHandle, const char* pszName, const uint8_t* pData, int32_t nLength)
{
    if (!pszName || !pData)
        return false;
    if (strcmp(pszName, "encryptkey_aes") != 0 || nLength == 0)
        return false;
    return CStreamConvManager::Instance().SetDecryptKey(nHandle, 1, pData, nLength) == SC_OK;
}

bool GetIndexBlock(int nHandle, CStreamConvertorDataImpl& current,
                   Memory::TSharedPtr<IStreamConvertorData>& block, ConvertPropertyMap& info)
{
    if (nHandle == 0)
        return false;
    PackageIndexBlock record;
    memset(&record, 0, sizeof(record));
    // The size goes in after the memset, which would clear it, and before the manager gets the
    // record.
    record.nStructSize = int32_t(sizeof(record));
    int nResult = CStreamConvManager::Instance().GetIndexBlock(nHandle, &record);
    // Here a block was given only when the result is above 0, unlike the calls compared with
    // SC_OK. The length must also fit the int32_t it is narrowed to below.
    if (nResult <= 0 || !record.pData || record.nDataLen == 0 || record.nDataLen > INT32_MAX)
        return false;
    CStreamConvertorDataImpl* pImpl = new (std::nothrow)
        CStreamConvertorDataImpl(const_cast<uint8_t*>(record.pData), int32_t(record.nDataLen));
    if (!pImpl)
        return false;
    Memory::TSharedPtr<IStreamConvertorData> made(pImpl);
    if (!made)
        return false;
    // Reached only after the checks, so a failed call leaves current, block and info as they were.
    current.setData(const_cast<uint8_t*>(record.pData), int32_t(record.nDataLen));
    block = made;
    info[Infra::flex_string("seekpos")] = int64_t(record.nPosition);
    info[Infra::flex_string("seektype")] = int64_t(record.nSeekOrigin);
    return true;
}

namespace {
// Shared by KeepCounts and IsCountName: a name added here is both copied out and, in
// CFileToFile::getProperty, refreshed during a run.
const char* const kCountNames[] = {
    "filecount",        "videoframes",      "audioframes",  "audioms",  "leftout",
    "othervideotracks", "otheraudiotracks", "videocodec",   "turnlost", "mirrorlost",
    "recovered",        "recoverymissing",  "recoverytaken", "ratechanged"};
}

void KeepCounts(int nHandle, ConvertPropertyMap& properties)
{
    CStreamConvManager& manager = CStreamConvManager::Instance();
    for (const char* pszName : kCountNames)
        properties[Infra::flex_string(pszName)] = manager.GetProperty(nHandle, pszName);
}

bool IsCountName(const char* pszName)
{
    if (!pszName)
        return false;
    for (const char* pszCount : kCountNames)
        if (strcmp(pszName, pszCount) == 0)
            return true;
    return false;
}

int Finish(int32_t& nHandle, ConvertPropertyMap& properties, bool bSourceStopped)
{
    CStreamConvManager& manager = CStreamConvManager::Instance();
    int nResult = manager.Flush(nHandle, bSourceStopped);
    // After the flush, so that what it still adds is counted, and before Destroy, while the handle
    // can be asked.
    KeepCounts(nHandle, properties);
    DropEmptyOutput(nResult, nHandle);
    manager.Destroy(nHandle);
    nHandle = 0;
    return nResult;
}

// Other failures, such as SC_ERR_WRITE, leave the output in place. Call it before Destroy.
void DropEmptyOutput(int nResult, int nHandle)
{
    // An empty shell must not pass for a converted file.
    if (nResult == SC_ERR_NO_FRAME || nResult == SC_ERR_UNSUPPORTED_SOURCE ||
        nResult == SC_ERR_VIDEO_NOT_CARRIED || nResult == SC_ERR_SOURCE_NO_INDEX ||
        nResult == SC_ERR_SOURCE_NO_PARAMETER_SETS)
        CStreamConvManager::Instance().RemoveOutput(nHandle);
}

std::string ReferenceOf(const StreamParser::SourceInfo& info)
{
    // Bounded by the array, so a reference that fills it without a terminator is not read past its
    // end.
    return std::string(info.szReference, strnlen(info.szReference, sizeof(info.szReference)));
}

bool CopyPropertyText(const char* pszName, const std::string& text, char* pszText,
                      int32_t nCapacity)
{
    if (!pszName || !pszText || nCapacity <= 0 || strcmp(pszName, "reference") != 0)
        return false;
    // A cut text still returns true: "/a/b.mp4" with capacity 4 gives "/a/".
    snprintf(pszText, size_t(nCapacity), "%s", text.c_str());
    return true;
}

void CallDataProc(const ConvertDataProc& dataProc, const uint8_t* pData, int nLength,
                  int64_t nPosition, int64_t nOrigin)
{
    if (dataProc.type() == 0)
        return;
    ConvertPropertyMap properties;
    properties[Infra::flex_string("fileoffset")] = nPosition;
    properties[Infra::flex_string("offsettype")] = nOrigin;
    // Lives only for this call, so dataProc must not hold on to the object itself.
    CStreamConvertorDataImpl data(const_cast<uint8_t*>(pData), nLength);
    dataProc(properties, data);
}

} // namespace FileComponentOps
} // namespace StreamConvertor
} // namespace Kavro
