// CQJAVFrameParser: the stream parser of QJAV-layout frames, shared by
// CQJAVStream and its WXAV twin; a QJAVDialect tells the two apart.
#pragma once

#include <cstdint>
#include <vector>

#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/QJAV/QJAVDecodeClock.h"
#include "StreamAnalzyer/QJAV/QJAVFormat.h"
#include "StreamAnalzyer/SPAes.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

// Cuts the buffered bytes into frames, checks header, trailer, payload sum,
// video sequence and inner blocks, decrypts where the frame says so and a key
// is set, and fills the record from the header and the extension items.
//
// Payload bytes are not copied: the record points into the parse buffer and
// decryption changes the bytes there (the caller's input included). The data
// of items 0x9C, 0xB0 and 0xB1 is copied; the copies live until the next
// input (ParseData, Flush or ParseOneFrame) or the parser's end.
//
// A picture's one stamp is its presentation time, and pictures are stored in
// decode order: decode times come from CQJAVDecodeClock. Its reorder depth is
// learned from the first pictures, so the records from the first stamped
// picture on are held (copied, in order) until kWindowPictures stamped
// pictures are in, a bound on the held records (count, bytes, time span) is
// reached, or the data ends; from then on every record goes out as it is cut.
class CQJAVFrameParser : public CStreamParseBase {
public:
    explicit CQJAVFrameParser(const QJAVDialect& dialect);
    ~CQJAVFrameParser() override;
    CQJAVFrameParser(const CQJAVFrameParser&) = delete;
    CQJAVFrameParser& operator=(const CQJAVFrameParser&) = delete;

    // Stamped pictures held at the start while the reorder depth is learned,
    // and the bounds of all records held then (kWindowSpan: 90 kHz ticks from
    // the first held picture's time).
    enum {
        kWindowPictures = 16,
        kWindowRecords = 256,
        kWindowBytes = 32 << 20,
        kWindowSpan = 4 * 90000
    };

    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override;
    int GetStreamType() override;
    // End of data: frames complete in the buffered bytes are delivered even
    // when fewer than 48 bytes are left, and a frame that can no longer be
    // completed is reported as a bad header, so the frames behind it follow;
    // then the held records.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;
    // Key type 1 with a key the cipher takes (16, 24 or 32 bytes): 0; else 6.
    int SetKey(int nKeyType, const uint8_t* pKey, int nKeyLen) override;

    bool IsStartCode(uint32_t nCode) override;
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;
    void SetFrameLength(int nStart, uint32_t nCode, int nCodeLastPos, FrameInfo* pFrame) override;
    // Gives stamped pictures their decode time, holding records while the
    // reorder depth is being learned.
    void CallBackFrame(FrameInfo* pFrame) override;
    // The length of a bad-header record is set by BuildFrame already.
    bool FindFrameEnd(CLogicData* pData, int nStart, FrameInfo* pFrame) override;

    // One whole frame the caller placed in pFrame/nFrameLen (read back from
    // storage): frame kind, extension items and body; no checks, no
    // decryption, other fields untouched. 0, or 6 for missing arguments, a
    // wrong magic or lengths that leave no room for the parts.
    virtual int ParseOneFrame(IndexInfo* pIndex, FrameInfo* pFrame);

    // Decrypts the record's encrypted region in place.
    bool DecryptPayload(FrameInfo* pFrame);

    const QJAVDialect& GetDialect() const { return m_dialect; }

protected:
    int32_t m_nLastVideoSeq; // -1 until a video frame was checked
    FrameInfo m_stLastIFrame;
    QJAVExtState m_stExt; // of the frame being built
    CSPAes m_aes;

private:
    // Bad header: a 4-byte record in state 2, the scan resumes behind it.
    static bool BadHeader(CLogicData* pData, int nStart, FrameInfo* pFrame);
    // Bytes missing: wait for them, or at the end of data give up the frame.
    bool NeedMore(CLogicData* pData, int nStart, FrameInfo* pFrame);
    // Hands the sink a lost-frame record when the video sequence jumps.
    void CheckSequence(FrameInfo* pFrame);
    // Puts a video or sound frame's 16-bit millisecond stamp on the 64-bit
    // time line (nPts, and nDts until the decode clock sets it); a stamp of
    // 0 is no stamp.
    void StampFrame(uint32_t nPackedDate, FrameInfo* pFrame);
    static bool IsStampedPicture(const FrameInfo& frame);
    // A copy of the record and of what it points to, with its offsets; false
    // when a bound would be passed or memory is short.
    bool HoldFrame(const FrameInfo& frame);
    // Learns the depth from the held pictures and pCurrent (may be null),
    // times them and delivers them in order, pCurrent last.
    void ReleaseWindow(FrameInfo* pCurrent);
    void DeliverAt(FrameInfo* pFrame, uint64_t nBodyOffset, uint64_t nFrameOffset);

    // The last stamp of a kind: its 16-bit value, where it went on the time
    // line, and its date in seconds when the date is a valid one.
    struct StampTrack {
        bool bAny = false;
        uint16_t wRaw = 0;
        int64_t nMs = 0;
        bool bDate = false;
        int64_t nDate = 0;
    };
    StampTrack m_stamps[2]; // video, sound

    struct HeldFrame {
        FrameInfo stFrame;
        uint64_t nBodyOffset; // stream offsets, as the parse buffer gave them
        uint64_t nFrameOffset;
    };
    CQJAVDecodeClock m_decodeClock;
    bool m_bLearning;                // the reorder depth is not known yet
    std::vector<HeldFrame> m_window; // records held while learning
    int m_nWindowPictures;
    int64_t m_nWindowBytes;
    int64_t m_nWindowStart;    // time of the first held picture
    CBlockList m_windowCopies; // what held records point to
    CLogicData* m_pData;       // the buffer of the current pass

    const QJAVDialect& m_dialect;
    CBlockList m_copies; // item data of the current input
    bool m_bEndOfData;   // inside Flush
    uint8_t m_byNoInput; // the empty piece Flush hands the buffer
};

} // namespace StreamParser
} // namespace Kavro
