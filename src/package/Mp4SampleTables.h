// The sample table of a track: stbl with stsd, stts, stss, stsc, stsz and the
// chunk offsets (stco, or co64). Every sample is its own chunk. The tables
// keep their entries as small coded numbers (see CMp4VarStore) and write
// them out in the boxes' own form.
#pragma once
#include <utility>
#include <vector>

#include "package/Mp4Box.h"

namespace Kavro {
namespace StreamPackage {

// Sample description: one entry, created by the first configuration.
class CBox_stsd : public CBox {
public:
    explicit CBox_stsd(const Mp4BoxParams& params);
    ~CBox_stsd() override;
    void Configure(uint32_t nKind, const void* pRecord) override;
    bool AddSample(uint32_t nKind, Mp4SampleInfo* pSample) override;
    void UpdateSize() override;
    uint32_t WriteData(uint8_t* pBuffer) override;

private:
    std::unique_ptr<CBox> m_pEntry;
};

// Decoding times as runs {count, delta}; deltas follow the samples' decode
// times where they have them (video, and audio after a gap), else video's
// follow each sample's frame rate with a carry of the fractional
// milliseconds.
class CBox_stts : public CBox {
public:
    explicit CBox_stts(const Mp4BoxParams& params) : CBox(BOX_STTS, params)
    {
        m_nPayload = 16;
        UpdateSize();
    }
    void Configure(uint32_t nKind, const void* pRecord) override;
    bool AddSample(uint32_t nKind, Mp4SampleInfo* pSample) override;
    uint32_t WriteData(uint8_t* pBuffer) override;
    bool Stream(CMp4Out& out) override { return StreamHeaderAndData(out); }
    size_t TableBytes() const override { return m_runs.Bytes(); }
    // Room for one more sample: two closed runs, as a timed sample may close
    // the open run when it sets the previous sample's delta and again with
    // its own length.
    bool Prepare() { return m_runs.Prepare(4); }
    uint64_t Duration() const { return m_nDuration; }
    // Where the latest presentation ends, from the first decode time: each
    // sample is shown from its decode time and composition offset for its
    // delta, so with B frames the last one decoded need not end last.
    uint64_t PresentationEnd() const
    {
        const uint64_t nLast = m_nDuration + m_nLastOffset;
        return nLast > m_nShowEnd ? nLast : m_nShowEnd;
    }

private:
    bool StreamData(CMp4Out& out) override;
    // Sets the delta of the last sample (the open run's last).
    void SetLastDelta(uint32_t nDelta);
    void CloseRun(uint32_t nCount, uint32_t nDelta);

    CMp4VarStore m_runs; // closed runs: count, delta
    uint32_t m_nRuns = 0;
    uint32_t m_nOpenCount = 0;
    uint32_t m_nOpenDelta = 0;
    uint64_t m_nDuration = 0;
    uint64_t m_nShowEnd = 0;    // of the samples before the last
    uint32_t m_nLastOffset = 0; // composition offset of the last sample
    float m_fCarry = 0.0f;
    // Samples with decode times: a sample's delta is known when the next
    // one comes; until then it is the delta before it.
    bool m_bTimed = false;
    int64_t m_nLastDecodeTime = 0;
};

// Composition offsets as runs {count, offset} (version 0: none negative);
// the stbl writes it only when some offset is not 0.
class CBox_ctts : public CBox {
public:
    explicit CBox_ctts(const Mp4BoxParams& params) : CBox(BOX_CTTS, params)
    {
        m_nPayload = 16;
        UpdateSize();
    }
    bool AddSample(uint32_t nKind, Mp4SampleInfo* pSample) override;
    uint32_t WriteData(uint8_t* pBuffer) override;
    bool Stream(CMp4Out& out) override { return StreamHeaderAndData(out); }
    size_t TableBytes() const override { return m_runs.Bytes(); }
    bool Prepare() { return m_runs.Prepare(2); }
    bool IsNeeded() const { return m_bAnyOffset; }

private:
    bool StreamData(CMp4Out& out) override;

    CMp4VarStore m_runs; // closed runs: count, offset
    uint32_t m_nRuns = 0;
    uint32_t m_nOpenCount = 0;
    uint32_t m_nOpenOffset = 0;
    bool m_bAnyOffset = false;
};

// Key frames by sample number (kept as steps from the one before), and
// sample sizes (written after a sample-size word of 0).
class CBox_stss : public CBox {
public:
    explicit CBox_stss(const Mp4BoxParams& params) : CBox(BOX_STSS, params)
    {
        m_nPayload = 8;
        UpdateSize();
    }
    bool AddSample(uint32_t nNumber, Mp4SampleInfo* pSample) override;
    uint32_t WriteData(uint8_t* pBuffer) override;
    bool Stream(CMp4Out& out) override { return StreamHeaderAndData(out); }
    size_t TableBytes() const override { return m_steps.Bytes(); }
    bool Prepare() { return m_steps.Prepare(1); }

private:
    bool StreamData(CMp4Out& out) override;

    CMp4VarStore m_steps;
    uint32_t m_nCount = 0;
    uint32_t m_nLast = 0;
};

class CBox_stsz : public CBox {
public:
    explicit CBox_stsz(const Mp4BoxParams& params) : CBox(BOX_STSZ, params)
    {
        m_nPayload = 12;
        UpdateSize();
    }
    bool AddSample(uint32_t nLength, Mp4SampleInfo* pSample) override;
    uint32_t WriteData(uint8_t* pBuffer) override;
    bool Stream(CMp4Out& out) override { return StreamHeaderAndData(out); }
    size_t TableBytes() const override { return m_sizes.Bytes(); }
    bool Prepare() { return m_sizes.Prepare(1); }
    const CMp4VarStore& Sizes() const { return m_sizes; }

private:
    bool StreamData(CMp4Out& out) override;

    CMp4VarStore m_sizes;
    uint32_t m_nCount = 0;
};

class CBox_stsc : public CBox {
public:
    explicit CBox_stsc(const Mp4BoxParams& params) : CBox(BOX_STSC, params)
    {
        m_nPayload = 20;
        UpdateSize();
    }
    uint32_t WriteData(uint8_t* pBuffer) override;
};

// Chunk offsets, each kept as its distance from the end of the sample
// before (offset + length; lengths 0 when the table is used alone): samples
// that follow one another cost a byte each.
class CMp4OffsetTable {
public:
    bool Prepare() { return m_gaps.Prepare(1); }
    void Append(uint64_t nOffset, uint32_t nLen);
    uint32_t Count() const { return m_nCount; }
    uint64_t Max() const { return m_nMax; }
    size_t Bytes() const { return m_gaps.Bytes(); }
    // The offsets as 32- or 64-bit words; pSizes are the lengths given to
    // Append, null when they were all 0.
    bool Write(CMp4Out& out, bool bWide, const CMp4VarStore* pSizes) const;

private:
    CMp4VarStore m_gaps;
    uint32_t m_nCount = 0;
    uint64_t m_nEnd = 0;
    uint64_t m_nMax = 0;
};

// 32-bit chunk offsets; written as co64 once an offset passes the 32-bit
// limit, so files beyond 4 GiB keep their true offsets.
class CBox_stco : public CBox {
public:
    explicit CBox_stco(const Mp4BoxParams& params) : CBox(BOX_STCO, params)
    {
        m_nPayload = 8;
        UpdateSize();
    }
    bool AddSample(uint32_t nOffset, Mp4SampleInfo* pSample) override;
    void UpdateSize() override;
    uint32_t WriteData(uint8_t* pBuffer) override;
    bool Stream(CMp4Out& out) override { return StreamHeaderAndData(out); }
    size_t TableBytes() const override { return m_offsets.Bytes(); }
    bool Prepare() { return m_offsets.Prepare(); }
    // Offsets of samples whose lengths are in pSizes (the stsz of the same
    // samples), so that only the gaps between them are kept.
    void UseSizes(const CMp4VarStore* pSizes) { m_pSizes = pSizes; }
    void AddOffset(uint64_t nOffset, uint32_t nLen = 0)
    {
        m_offsets.Append(nOffset, m_pSizes ? nLen : 0);
    }

private:
    bool StreamData(CMp4Out& out) override;
    bool Wide() const { return m_offsets.Max() > m_params.nMax32; }
    CMp4OffsetTable m_offsets;
    const CMp4VarStore* m_pSizes = nullptr;
};

class CBox_co64 : public CBox {
public:
    explicit CBox_co64(const Mp4BoxParams& params) : CBox(BOX_CO64, params)
    {
        m_nPayload = 8;
        UpdateSize();
    }
    virtual bool AddChunkOffset64(uint32_t nLow, uint32_t nHigh, uint32_t nLen = 0);
    void UpdateSize() override;
    uint32_t WriteData(uint8_t* pBuffer) override;
    bool Stream(CMp4Out& out) override { return StreamHeaderAndData(out); }
    size_t TableBytes() const override { return m_offsets.Bytes(); }
    bool Prepare() { return m_offsets.Prepare(); }
    void UseSizes(const CMp4VarStore* pSizes) { m_pSizes = pSizes; }

private:
    bool StreamData(CMp4Out& out) override;
    CMp4OffsetTable m_offsets;
    const CMp4VarStore* m_pSizes = nullptr;
};

class CBox_stbl : public CBox {
public:
    explicit CBox_stbl(const Mp4BoxParams& params);
    void Configure(uint32_t nKind, const void* pRecord) override;
    bool AddSample(uint32_t nKind, Mp4SampleInfo* pSample) override;
    void UpdateSize() override;
    uint32_t WriteData(uint8_t* pBuffer) override;
    bool Stream(CMp4Out& out) override { return StreamHeaderAndData(out); }
    size_t TableBytes() const override;
    uint64_t Duration() const { return m_pStts ? m_pStts->Duration() : 0; }
    uint64_t PresentationEnd() const { return m_pStts ? m_pStts->PresentationEnd() : 0; }

private:
    bool StreamData(CMp4Out& out) override;

    std::unique_ptr<CBox_stsd> m_pStsd;
    std::unique_ptr<CBox_stts> m_pStts;
    std::unique_ptr<CBox_ctts> m_pCtts;
    std::unique_ptr<CBox_stss> m_pStss;
    std::unique_ptr<CBox_stsc> m_pStsc;
    std::unique_ptr<CBox_stsz> m_pStsz;
    std::unique_ptr<CBox_stco> m_pStco;
    std::unique_ptr<CBox_co64> m_pCo64;
    uint32_t m_nKind = 0;
    uint32_t m_nSampleNumber = 1;
};

} // namespace StreamPackage
} // namespace Kavro
