// IStreamConvertorData: how output bytes leave the convertor's components, and
// CStreamConvertorDataImpl, a view of bytes owned by whoever filled it.
#pragma once
#include <cstdint>

namespace Kavro {
namespace StreamConvertor {

class IStreamConvertorData {
public:
    virtual ~IStreamConvertorData() {}
    virtual uint8_t* getData() = 0;
    virtual int getSize() = 0;
};

// Does not own the bytes: they stay valid only as long as their owner keeps them.
class CStreamConvertorDataImpl : public IStreamConvertorData {
public:
    CStreamConvertorDataImpl() : m_pData(nullptr), m_nSize(0) {}
    CStreamConvertorDataImpl(uint8_t* pData, int nSize) : m_pData(pData), m_nSize(nSize) {}

    uint8_t* getData() override { return m_pData; }
    int getSize() override { return m_nSize; }
    void setData(uint8_t* pData, int nSize)
    {
        m_pData = pData;
        m_nSize = nSize;
    }

private:
    uint8_t* m_pData;
    int32_t m_nSize;
};

} // namespace StreamConvertor
} // namespace Kavro
