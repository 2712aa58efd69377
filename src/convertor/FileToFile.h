// CFileToFile: converts a whole recording file on a worker thread of its own;
// the caller opens, starts, polls the progress and stops. A source the
// parser reads as a stream goes to the conversion in blocks; one it reads
// only in file mode (MP4/MOV, Matroska, ASF) is indexed first and its frames
// go one by one, in the index's order.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Infra3/File.h"
#include "Infra3/Thread.h"
#include "convertor/ConvertProc.h"
#include "convertor/IFileToFile.h"
#include "convertor/StreamConvertorData.h"
#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamConvertor {

class CFileToFile : public IFileToFile, private Infra::CThread {
public:
    class CFactory : public IFileToFile::IFactory {
    public:
        CFactory() { addToRegistry(IFileToFile::iid()); }
        ~CFactory() override { removeFromRegistry(IFileToFile::iid()); }
        const char* className() override { return "Local"; }
        Component::IUnknown* create(const Infra::flex_string& source,
                                    const Infra::flex_string& dest) override;
    };

    enum { kBlockSize = 10240 };

    explicit CFileToFile(const Infra::flex_string& dest);
    ~CFileToFile() override;

    void destroy() override { delete this; }
    Infra::CModuleVersion getVersion() override;

    bool openToCallback(const char* srcPath, const ConvertDataProc& dataProc) override;
    bool openToFile(const char* srcPath, const char* dstPath) override;
    bool start(const ConvertStatusProc& statusProc) override;
    bool getProgress(int32_t& percent) override;
    bool stop() override;
    bool setOption(const char* name, int64_t value) override;
    bool getIndexBlock(Memory::TSharedPtr<IStreamConvertorData>& block,
                       ConvertPropertyMap& info) override;
    bool setOptionData(const char* name, const uint8_t* data, int32_t length) override;
    bool getProperty(const char* name, int64_t& value) override;
    bool getPropertyText(const char* name, char* text, int32_t capacity) override;
    // The reference recording for a source cut before its index (as
    // setOptionData "reference"); "" none. Before start.
    void setReference(const std::string& path);

    int32_t destCode() const { return m_nDestCode; }

protected:
    void threadProc() override;

private:
    static void onConvertData(const uint8_t* pData, int nLength, int64_t nPosition, int64_t nOrigin,
                              void* pUser);
    static void onStatus(int nStatus, void* pUser);
    // The file-mode index callback: notes the end of the pass.
    static int onIndexed(void* pObject, StreamParser::FrameInfo* pFrame,
                         StreamParser::IndexInfo* pIndex, int nProgress, void* pUser);
    bool openSource(const char* srcPath);
    // The block path: the source read in pieces into the conversion.
    void convertBlocks(std::vector<uint8_t>& buffer);
    // The file-mode path: indexes the source, then hands each indexed frame
    // to the conversion. Returns once the output is complete, the run failed
    // or the worker is asked to end.
    void convertIndexedFrames();
    // Waits for the index pass; false when the worker is asked to end first.
    bool waitForIndex();
    void closeIndex();
    void reportStatus();
    void endWorker();
    // Flushes the conversion once and keeps the counts; the flush's result.
    // bSourceStopped: the reading stopped short, so the frame the parser
    // holds may be cut and is left out.
    int finishOutput(bool bSourceStopped = false);
    void keepCounts();
    // The worker's end on a failure: the output is finished as far as it
    // got, the code kept for stop and told to the status callback.
    void failWith(int nCode);

    int32_t m_nHandle;
    int32_t m_nDestCode;
    Infra::CLfsFile m_source;
    uint64_t m_nSourceSize;
    std::atomic<int32_t> m_nProgress;
    ConvertDataProc m_dataProc;
    ConvertStatusProc m_statusProc;
    CStreamConvertorDataImpl m_current;
    ConvertPropertyMap m_properties;
    std::mutex m_propertyLock; // the worker writes "filecount" while the caller may read
    std::atomic<int32_t> m_nLastStatus;
    int32_t m_nPreHeaderLen;
    int32_t m_nWholeFileType = 0; // the source's type when read in file mode, else 0
    std::string m_strSource;
    std::string m_strReference;     // given by the caller, for the parser
    std::string m_strReferenceUsed; // what the parser used (m_propertyLock)
    int m_hIndex = 0;               // the file-mode parser of the source
    std::mutex m_indexLock;
    std::condition_variable m_indexDone;
    bool m_bIndexed = false;                // the index pass has ended (m_indexLock)
    std::atomic<bool> m_bFinished{false};   // the conversion was flushed
    std::atomic<bool> m_bWorkerDone{false}; // the worker has nothing left to do
    std::atomic<int32_t> m_nResult{0};      // the first failure of the run (manager code)
};

} // namespace StreamConvertor
} // namespace Kavro
