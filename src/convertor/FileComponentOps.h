// What the two file components (CStreamToFile, CFileToFile) do alike on their
// conversion handle: options, the key, the index block, the end of the
// output and the data callback.
#pragma once
#include <cstdint>
#include <string>

#include "Memory/SharedPtr.h"
#include "convertor/ConvertProc.h"
#include "convertor/StreamConvertorData.h"
#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamConvertor {
namespace FileComponentOps {

// "convertmode" (0 or 1, to the MP4 converter) and "preheaderlen" (kept for
// the next open); false for other names and for a refused value.
bool SetOption(int nHandle, const char* pszName, int64_t nValue, int32_t& nPreHeaderLen);
// "encryptkey_aes" with a non-zero length; true when the manager took the key.
bool SetOptionData(int nHandle, const char* pszName, const uint8_t* pData, int32_t nLength);
// The packer's index block and where it belongs ("seekpos", "seektype").
bool GetIndexBlock(int nHandle, CStreamConvertorDataImpl& current,
                   Memory::TSharedPtr<IStreamConvertorData>& block, ConvertPropertyMap& info);
// Copies the conversion's counts ("filecount", "videoframes", "audioframes",
// "leftout", "othervideotracks", "otheraudiotracks", "videocodec",
// "turnlost", "recovered", "recoverymissing") into properties.
void KeepCounts(int nHandle, ConvertPropertyMap& properties);
// True for the names KeepCounts fills.
bool IsCountName(const char* pszName);
// Flushes, keeps the counts in properties and gives the handle back (0
// after); the flush's result (0, or the manager's code). An output file that
// ended without a frame (16, 17) is removed. bSourceStopped: the source was
// not fed to its end (see CStreamConvManager::Flush).
int Finish(int32_t& nHandle, ConvertPropertyMap& properties, bool bSourceStopped = false);
// Removes the handle's output file after a conversion that ended without a
// frame (nResult 16 or 17).
void DropEmptyOutput(int nResult, int nHandle);
// The reference a recovered source used (SourceInfo::szReference) as text.
std::string ReferenceOf(const StreamParser::SourceInfo& info);
// getPropertyText of the components: "reference" copied from text, cut to
// nCapacity with its terminator; false for another name or no room.
bool CopyPropertyText(const char* pszName, const std::string& text, char* pszText,
                      int32_t nCapacity);
// Hands one piece of output to dataProc (nothing when it is empty).
void CallDataProc(const ConvertDataProc& dataProc, const uint8_t* pData, int nLength,
                  int64_t nPosition, int64_t nOrigin);

} // namespace FileComponentOps
} // namespace StreamConvertor
} // namespace Kavro
