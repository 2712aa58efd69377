// CPackage: the abstract base of every packer. It keeps the caller's output
// callback, user word and memory functions, and defines the operations that the
// plain-function interface forwards to.
#pragma once
#include <cstdint>

#include "package/StreamPackage.h"

namespace Kavro {
namespace Memory {
class CPacket;
}
namespace StreamPackage {

class CPackage {
public:
    // pParam may be null; each null member keeps its default.
    CPackage(int nType, const PackageCreateParam* pParam);
    virtual ~CPackage();
    CPackage(const CPackage&) = delete;
    CPackage& operator=(const CPackage&) = delete;

    virtual int SetOutputCallback(PackageOutputCallback pfnOutput, void* pUserData);
    // Null stops asking the caller for room.
    void SetRoomCallback(PackageRoomCallback pfnRoom) { m_pfnRoom = pfnRoom; }
    virtual int Open() = 0;
    virtual int Close() = 0;
    virtual int Start(const PackageStreamInfo* pInfo, int nFlag) = 0;
    // Packs into the caller's packet instead of the packer's own buffer where
    // the packer supports it; the base does nothing.
    virtual int InputFramePacket(const PackageFrame* pFrame, Memory::CPacket& packet);
    virtual int InputFrame(const PackageFrame* pFrame, int nFlag) = 0;
    virtual int Finish(int nUnused1, int nUnused2) = 0;
    virtual int SetExtensionData(const uint8_t* pData, uint32_t nLen);
    virtual int GetExtensionData(const uint8_t** ppData, uint32_t* pnLen);
    // The base clears every field after nStructSize.
    virtual int GetIndexBlock(PackageIndexBlock* pBlock);
    virtual int SetEncrypt(int nKind, const uint8_t* pKey, int nKeyLen);
    // What the source states about its recording (checked by the caller);
    // the base has no place for it and takes it as kept nowhere.
    virtual int SetSourceInfo(const PackageSourceInfo& info)
    {
        (void)info;
        return PACKAGE_OK;
    }
    // PACKAGE_NOTE_* bits of what the packer changed in the timing given.
    virtual uint32_t Notes() const { return 0; }
    virtual bool IsFrameSupported(const PackageFrame* pFrame) = 0;
    virtual int GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount) = 0;
    virtual int GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount) = 0;

    int GetType() const { return m_nType; }

    // The caller's memory functions (or the defaults).
    void* Alloc(size_t nSize) const;
    void Free(void* pBlock, size_t nSize) const;
    // Room for nNeed bytes at the end of the caller's output buffer, or null.
    uint8_t* Room(size_t nNeed, size_t* pnRoom) const;

protected:
    // One output call; returns what the callback left in nDataLen, by which
    // the caller advances its running position.
    uint32_t Emit(const uint8_t* pData, uint32_t nLen, uint64_t nPosition, int nSeekOrigin = 0);

private:
    int m_nType;
    void* m_pUserData;
    PackageAllocProc m_pfnAlloc;
    PackageFreeProc m_pfnFree;
    PackageOutputCallback m_pfnOutput;
    PackageRoomCallback m_pfnRoom = nullptr;
};

} // namespace StreamPackage
} // namespace Kavro
