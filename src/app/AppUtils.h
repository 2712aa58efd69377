// Small application utilities: directories and paths, the task-trace fill,
// control text setters, hexadecimal text and a few helpers offered to callers.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/task/ZBTask.h"

class CZBStatic;
class CZBEditCtrl;
class CZBListCtrl;

// 0 when the directory exists or was created (every missing level), -1 for a
// path that is not absolute or a level that could not be created.
int CreateDirectoryTree(const wchar_t* szPath);

// "/" is already the separator here, so the text is left as it is.
void ReplaceSlashes(std::wstring& path);
void ReplaceSlashes(wchar_t* szPath);

// Program folder + "/Skin" + szName (which begins with "/").
std::wstring GetSkinFilePath(const wchar_t* szName);
// The path cut after its last "/", with "Resources" appended.
std::wstring GetResourcesPathW(const wchar_t* szPath);
std::string GetResourcesPathA(const wchar_t* szPath);

// Labels the task for the trace and writes its PostMessage line; nothing while
// the trace is off.
void SetTaskTrace(const std::shared_ptr<TamborixBase::CZBTask>& pTask, int nLoopId,
                  const char* szFile, int nLine, const char* szFunction, const char* szModule,
                  int nLevel);

// Control texts; a null control is ignored.
void SetCtrlTextA(CZBStatic* pCtrl, const char* szText);
void SetCtrlTextA(CZBEditCtrl* pCtrl, const char* szText);
void SetCtrlTextInt(CZBStatic* pCtrl, int nValue);
void SetCtrlTextInt(CZBEditCtrl* pCtrl, int nValue);
void SetListItemTextA(CZBListCtrl* pList, int nRow, int nColumn, const char* szText);
void SetListItemInt(CZBListCtrl* pList, int nRow, int nColumn, int nValue);
void SetListItemTextW(CZBListCtrl* pList, int nRow, int nColumn, const wchar_t* szText);
int GetListItemTextW(CZBListCtrl* pList, int nRow, int nColumn, wchar_t* pBuffer, int nSize);

// The longest output folder (characters, with its closing slash) the program
// takes: longer ones are refused with a message, never cut.
const size_t kMaxOutputFolderChars = 249;
// The edit control's text, read whole up to kReadEditChars characters (a text
// that long is too long for any use here).
const int kReadEditChars = 4096;
std::wstring GetWholeEditText(CZBEditCtrl* pCtrl);

// Zero-fills the buffer, then copies the text cut to nSize - 1 bytes.
void CopyStringA(char* pBuffer, size_t nSize, const char* szText);
// Two lower-case digits per byte into a buffer of nCapacity bytes (terminated);
// false when it does not fit.
bool HexEncode(const char* szText, char* pOut, size_t nCapacity);
// length / 2 bytes from pairs of digits (an odd last character is ignored), no
// terminator; false when they do not fit nCapacity.
bool HexDecode(const char* szHex, char* pOut, size_t nCapacity);

// Adds n to the last number of a dotted address, carrying by 255; into a
// buffer of 64 bytes. Returns 1.
int AddToIPAddress(const char* szAddress, int nAddend, char* pOut);
// Seconds since 1970 plus a tenth of the current millisecond count.
double GetCurrentTimeValue();

// BT.601 limited-range planar 4:2:0 to R, G, B, 255 pixels; InitYuvTables first.
void InitYuvTables();
void Yuv420ToRgba(uint8_t* pOut, int nOutRowPixels, const uint8_t* pY, const uint8_t* pCr,
                  const uint8_t* pCb, int nYStride, int nChromaStride, int nWidth, int nHeight);

// a when a equals b, else a value between the smaller and the larger.
int RandomInRange(int a, int b);
wchar_t* FillWide(wchar_t* pBuffer, wchar_t ch, int nCount);
void DebugPrintW(const wchar_t* szText);
void DebugPrintTaggedW(const wchar_t* szText);
void EmptyHook();
