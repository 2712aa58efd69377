/*
 * Exposes the stream packers as a C interface. PackageCreate looks up the output type in a table
 * and returns the new packer as an opaque handle; the other handle functions check the handle and
 * their arguments, then forward to the packer's virtual methods. A handle is created, opened, fed
 * frames, finished and destroyed, in that order. The RTP parameter calls are the exception to
 * virtual dispatch: they cast to the RTP packer after testing its type.
 */
#include "package/StreamPackage.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "package/AsfPacket.h"
#include "package/AviPacket.h"
#include "package/FlvPacket.h"
#include "package/Mp4Packet.h"
#include "package/JqvPacket.h"
#include "package/MkvPacket.h"
#include "package/Package.h"
#include "package/RtpPacket.h"
#include "package/PsPacket.h"
#include "package/TsPacket.h"
#include "package/WavPacket.h"

using Kavro::StreamPackage::CPackage;

namespace {

typedef CPackage* (*PackerMaker)(int nType, const PackageCreateParam* pParam);

// Gives the packer classes one function signature so that the table can hold them. When memory for
// the object runs out it returns null, which PackageCreate passes on.
template <class T>
CPackage* Make(int nType, const PackageCreateParam* pParam)
{
    return new (std::nothrow) T(nType, pParam);
}

// Output type -> packer. A null maker marks a format whose writer is not
// part of this build yet: PackageCreate refuses it like an unknown type.
const struct {
    // Several numbers share one class, and the number itself is passed to the constructor so that
    // the packer knows which one was asked for. A number without a row, such as 7, gets no packer.
    int nType;
    PackerMaker pfnMake;
} kPackers[] = {
    {0, Make<Kavro::StreamPackage::CMp4Packet>}, // MP4
    {1, Make<Kavro::StreamPackage::CAsfPacket>}, // ASF with index and header rewrite
    {2, Make<Kavro::StreamPackage::CAviPacket>},
    {3, Make<Kavro::StreamPackage::CJqvPacket>},
    {4, Make<Kavro::StreamPackage::CFlvPacket>}, // FLV with header and metadata rewrite
    {5, Make<Kavro::StreamPackage::CAsfPacket>},
    {6, Make<Kavro::StreamPackage::CMp4Packet>}, // MP4
    {8, Make<Kavro::StreamPackage::CFlvPacket>},
    {9, Make<Kavro::StreamPackage::CRtpPacket>},
    {10, Make<Kavro::StreamPackage::CTsPacket>},
    {11, Make<Kavro::StreamPackage::CPsPacket>},
    {12, Make<Kavro::StreamPackage::CMp4Packet>}, // MP4
    {13, Make<Kavro::StreamPackage::CMkvPacket>},
    {14, Make<Kavro::StreamPackage::CMp4Packet>}, // MP4
    {15, Make<Kavro::StreamPackage::CMp4Packet>}, // MP4
    {16, Make<Kavro::StreamPackage::CWavPacket>},
    {17, Make<Kavro::StreamPackage::CPsPacket>},
    {18, Make<Kavro::StreamPackage::CPsPacket>},
    {19, Make<Kavro::StreamPackage::CJqvPacket>},
    {20, Make<Kavro::StreamPackage::CPsPacket>},
};

// The handle is the packer's own address and no registry stands behind it: only null can be
// detected, so a handle must come from PackageCreate and not be used after PackageDestroy.
CPackage* PackerOf(PackageHandle hPackage)
{
    return static_cast<CPackage*>(hPackage);
}

} // namespace

extern "C" {

PackageHandle PackageCreate(int nType, const PackageCreateParam* pParam)
{
    for (const auto& row : kPackers)
        if (row.nType == nType)
            return row.pfnMake ? row.pfnMake(nType, pParam) : nullptr;
    return nullptr;
}

// Does not call Finish or Close itself, so a caller that wants the stream completed calls
// PackageFinish first.
int PackageDestroy(PackageHandle hPackage)
{
    if (!hPackage)
        return PACKAGE_ERR_HANDLE;
    delete PackerOf(hPackage);
    return PACKAGE_OK;
}

int PackageOpen(PackageHandle hPackage, const PackageStreamInfo* pInfo)
{
    CPackage* p = PackerOf(hPackage);
    if (!p)
        return PACKAGE_ERR_HANDLE;
    // Start is skipped when Open fails, and either failure is reported as an argument error,
    // whatever code the packer gave.
    if (p->Open() != 0 || p->Start(pInfo, 0) != 0)
        return PACKAGE_ERR_ARGUMENT;
    return PACKAGE_OK;
}

int PackageInputFrame(PackageHandle hPackage, const PackageFrame* pFrame)
{
    CPackage* p = PackerOf(hPackage);
    if (!p)
        return PACKAGE_ERR_HANDLE;
    // The size field must match exactly, which keeps a caller built with another frame layout from
    // having its fields misread.
    if (!pFrame || pFrame->nStructSize != PACKAGE_FRAME_SIZE)
        return PACKAGE_ERR_ARGUMENT;
    return p->InputFrame(pFrame, 0);
}

int PackageFinish(PackageHandle hPackage, int)
{
    CPackage* p = PackerOf(hPackage);
    if (!p)
        return PACKAGE_ERR_HANDLE;
    // Close is reached only when Finish succeeds.
    if (p->Finish(0, 0) != 0 || p->Close() != 0)
        return PACKAGE_ERR_ARGUMENT;
    return PACKAGE_OK;
}

int PackageGetIndexBlock(PackageHandle hPackage, PackageIndexBlock* pBlock)
{
    CPackage* p = PackerOf(hPackage);
    if (!p)
        return PACKAGE_ERR_HANDLE;
    if (!pBlock)
        return PACKAGE_ERR_ARGUMENT;
    return p->GetIndexBlock(pBlock);
}

int PackageGetNotes(PackageHandle hPackage, uint32_t* pnNotes)
{
    CPackage* p = PackerOf(hPackage);
    if (!p)
        return PACKAGE_ERR_HANDLE;
    if (!pnNotes)
        return PACKAGE_ERR_ARGUMENT;
    *pnNotes = p->Notes();
    return PACKAGE_OK;
}

int PackageSetRtpParam(PackageHandle hPackage, int nFlag, const PackageRtpParam* pParam, int nSize)
{
    CPackage* p = PackerOf(hPackage);
    if (!p)
        return PACKAGE_ERR_HANDLE;
    if (!pParam)
        return PACKAGE_ERR_ARGUMENT;
    // This test must come before the cast, which is valid for an RTP packer alone. Other packers
    // and nonzero flags report success and ignore the parameters, whatever nSize says.
    if (p->GetType() != PACKAGE_TYPE_RTP || nFlag != 0)
        return PACKAGE_OK;
    if (nSize < static_cast<int>(sizeof(PackageRtpParam)))
        return PACKAGE_ERR_ARGUMENT;
    static_cast<Kavro::StreamPackage::CRtpPacket*>(p)->SetParam(*pParam);
    return PACKAGE_OK;
}

int PackageGetRtpParam(PackageHandle hPackage, int nFlag, PackageRtpParam* pParam, int* pnSize)
{
    CPackage* p = PackerOf(hPackage);
    if (!p)
        return PACKAGE_ERR_HANDLE;
    if (!pParam || !pnSize)
        return PACKAGE_ERR_ARGUMENT;
    // The return code is still success here; the size of 0 is what tells the caller that nothing
    // was filled in.
    if (p->GetType() != PACKAGE_TYPE_RTP || nFlag != 0) {
        *pnSize = 0;
        return PACKAGE_OK;
    }
    // A size that is too small is left unchanged, and the structure is not written.
    if (*pnSize < static_cast<int>(sizeof(PackageRtpParam)))
        return PACKAGE_ERR_ARGUMENT;
    static_cast<Kavro::StreamPackage::CRtpPacket*>(p)->GetParam(pParam);
    *pnSize = static_cast<int>(sizeof(PackageRtpParam));
    return PACKAGE_OK;
}

int PackageSetEncrypt(PackageHandle hPackage, int nKind, const uint8_t* pKey, int nKeyLen)
{
    CPackage* p = PackerOf(hPackage);
    if (!p)
        return PACKAGE_ERR_HANDLE;
    return p->SetEncrypt(nKind, pKey, nKeyLen);
}

int PackageSetRoomCallback(PackageHandle hPackage, PackageRoomCallback pfnRoom)
{
    CPackage* p = PackerOf(hPackage);
    if (!p)
        return PACKAGE_ERR_HANDLE;
    p->SetRoomCallback(pfnRoom);
    return PACKAGE_OK;
}

int PackageSetSourceInfo(PackageHandle hPackage, const PackageSourceInfo* pInfo)
{
    CPackage* p = PackerOf(hPackage);
    if (!p)
        return PACKAGE_ERR_HANDLE;
    // A record of a caller that knows no mirror ends before it.
    const size_t nMirrorEnd = offsetof(PackageSourceInfo, nMirror) + sizeof(pInfo->nMirror);
    // The shortest record accepted ends where nMirror begins. Rotation must be 0, 90, 180 or 270.
    if (!pInfo || pInfo->nStructSize < int32_t(offsetof(PackageSourceInfo, nMirror)) ||
        pInfo->nRotation < 0 || pInfo->nRotation > 270 || pInfo->nRotation % 90 != 0)
        return PACKAGE_ERR_ARGUMENT;
    PackageSourceInfo info;
    memset(&info, 0, sizeof(info));
    // Reads no more than the caller's record holds and no more than this build knows. Fields
    // beyond a shorter record stay zero, and the tail of a longer one is ignored; nStructSize
    // keeps the caller's value.
    memcpy(&info, pInfo, std::min(size_t(pInfo->nStructSize), sizeof(info)));
    // A record may end inside nMirror, leaving only some of its bytes copied, so such a partial
    // value is reset to 0.
    if (size_t(pInfo->nStructSize) < nMirrorEnd)
        info.nMirror = 0;
    // Checked on the local copy because the caller's record may be too short to hold the field.
    if (info.nMirror != 0 && info.nMirror != 1)
        return PACKAGE_ERR_ARGUMENT;
    return p->SetSourceInfo(info);
}

int PackageGetCodecList(PackageHandle hPackage, int nKind, const PackageCodecEntry** ppList,
                        int* pnCount)
{
    CPackage* p = PackerOf(hPackage);
    if (!p)
        return PACKAGE_ERR_HANDLE;
    if (!ppList || !pnCount)
        return PACKAGE_ERR_ARGUMENT;
    return p->GetCodecList(nKind, ppList, pnCount);
}

// The string is static: the caller must not free it, and it needs no handle.
const char* PackageGetVersion(void)
{
    return "StreamPackage 1.0.0";
}

} // extern "C"
