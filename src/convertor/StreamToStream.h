// CStreamToStream: the stream component. Each input runs the conversion at
// once; the converted bytes wait in a buffer (RTP: a queue of packets) until
// getPacket hands them out. "ts_new" and "ps_new" go through outside
// parser and packager components instead (feedData, getFrameInfo).
#pragma once
#include <cstdint>
#include <string>
#include <deque>
#include <utility>

#include "convertor/IStreamToStream.h"
#include "convertor/SCBuffer.h"
#include "convertor/SCComponentPath.h"
#include "convertor/StreamConvertorData.h"
#include "convertor/WriteBehind.h"

namespace Kavro {
namespace StreamConvertor {

class CStreamToStream : public IStreamToStream {
public:
    class CFactory : public IStreamToStream::IFactory {
    public:
        CFactory() { addToRegistry(IStreamToStream::iid()); }
        ~CFactory() override { removeFromRegistry(IStreamToStream::iid()); }
        const char* className() override { return "Local"; }
        Component::IUnknown* create(const Infra::flex_string& source,
                                    const Infra::flex_string& dest) override;
    };

    CStreamToStream(const Infra::flex_string& source, const Infra::flex_string& dest);
    ~CStreamToStream() override;

    void destroy() override { delete this; }
    Infra::CModuleVersion getVersion() override;

    bool input(uint8_t* data, int32_t length) override;
    bool getPacket(Memory::TSharedPtr<IStreamConvertorData>& packet) override;
    bool setOption(const char* name, int64_t value) override;
    bool setOptionData(const char* name, const uint8_t* data, int32_t length) override;
    bool feedData(uint8_t* data, int32_t length) override;
    bool getFrameInfo(Memory::CPacket& packet) override;
    bool getOption(const char* name, int64_t& value) override;
    bool getOptionData(const char* name, uint8_t* data, int32_t* length) override;
    bool flush() override;
    bool setWriter(const ConvertWriteProc& writer) override;
    bool inputFrame(const StreamParser::FrameInfo* frame) override;
    bool noteUndeliveredStreams(int nVideo, int nAudio) override;
    bool noteSourceInfo(const StreamParser::SourceInfo* info) override;
    bool getPropertyText(const char* name, char* text, int32_t capacity) override;

    // Output collected beyond this goes to the writer at once.
    enum { kHandOnBytes = 1 << 20 };

    int32_t sourceCode() const { return m_nSourceCode; }
    int32_t destCode() const { return m_nDestCode; }
    bool hasHandle() const { return m_nHandle != 0 || m_pContext; }

private:
    static void onStreamData(const uint8_t* pData, int nLength, void* pUser);
    static uint8_t* onStreamRoom(int nNeed, int* pnRoom, void* pUser);
    bool componentPath() const;

    int32_t m_nHandle;
    std::string m_strReference; // of the source info noted
    // The source was stopped mid-way: a flush drops the parser's partial frame.
    bool m_bSourceStopped = false;
    CSCComponentContext* m_pContext; // "ts_new", "ps_new"
    int32_t m_nSourceCode;
    int32_t m_nDestCode;
    CSCBuffer m_outBuffer;
    CStreamConvertorDataImpl m_current;
    CSCDataList m_packetCopies;
    std::deque<std::pair<uint8_t*, int32_t>> m_packetQueue;
    ConvertWriteProc m_writer;
    // Runs the writer beside the conversion.
    CWriteBehind m_behind;
    // The writer failed within the present input or flush.
    bool m_bWriterFailed = false;
    // It failed where no call could tell (getPacket, a change of writer):
    // the next input or flush tells.
    bool m_bLateFailure = false;
    // Before a call that may hand pieces on.
    void beginCall();
    // A call that reports the writer's failure as last error 7.
    bool endCall(bool bOk);
};

} // namespace StreamConvertor
} // namespace Kavro
