// CStreamToFile: the file component. The caller opens an output (a path, or a
// callback that receives every piece with its position), feeds the recording
// and closes, which lets the converter finish the container.
#pragma once
#include <cstdint>
#include <string>

#include "convertor/ConvertProc.h"
#include "convertor/IStreamToFile.h"
#include "convertor/StreamConvertorData.h"

namespace Kavro {
namespace StreamConvertor {

class CStreamToFile : public IStreamToFile {
public:
    class CFactory : public IStreamToFile::IFactory {
    public:
        CFactory() { addToRegistry(IStreamToFile::iid()); }
        ~CFactory() override { removeFromRegistry(IStreamToFile::iid()); }
        const char* className() override { return "Local"; }
        Component::IUnknown* create(const Infra::flex_string& source,
                                    const Infra::flex_string& dest) override;
    };

    explicit CStreamToFile(const Infra::flex_string& dest);
    ~CStreamToFile() override;

    void destroy() override { delete this; }
    Infra::CModuleVersion getVersion() override;

    bool openToCallback(const ConvertDataProc& dataProc) override;
    bool openToFile(const char* dstPath) override;
    bool input(uint8_t* data, int32_t length) override;
    bool close() override;
    bool setOption(const char* name, int64_t value) override;
    bool getIndexBlock(Memory::TSharedPtr<IStreamConvertorData>& block,
                       ConvertPropertyMap& info) override;
    bool setOptionData(const char* name, const uint8_t* data, int32_t length) override;
    bool getProperty(const char* name, int64_t& value) override;
    bool setStatusCallback(const ConvertStatusProc& statusProc) override;
    bool inputFrame(const StreamParser::FrameInfo* frame) override;
    bool noteUndeliveredStreams(int nVideo, int nAudio) override;
    bool noteSourceInfo(const StreamParser::SourceInfo* info) override;
    bool getPropertyText(const char* name, char* text, int32_t capacity) override;

    int32_t destCode() const { return m_nDestCode; }

private:
    static void onConvertData(const uint8_t* pData, int nLength, int64_t nPosition, int64_t nOrigin,
                              void* pUser);
    static void onStatus(int nStatus, void* pUser);
    void reportStatus();
    void attachStatus();
    void releaseHandle();

    int32_t m_nHandle;
    std::string m_strReference; // of the source info noted
    int32_t m_nDestCode;
    ConvertStatusProc m_statusProc;
    ConvertDataProc m_dataProc;
    CStreamConvertorDataImpl m_current;
    ConvertPropertyMap m_properties;
    int32_t m_nPreHeaderLen;
    int32_t m_nLastStatus;
    // "stopped" was set: close ends the output on the last whole frame.
    bool m_bSourceStopped;
};

} // namespace StreamConvertor
} // namespace Kavro
