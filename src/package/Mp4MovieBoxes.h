// The movie box and its track structure: moov, mvhd, trak, tkhd, mdia, mdhd,
// hdlr, minf, vmhd, smhd, dinf, dref and url.
#pragma once
#include "package/Mp4Box.h"
#include "package/Mp4SampleTables.h"

namespace Kavro {
namespace StreamPackage {

// Movie header with the overall duration and the next track id. CBox_moov sets both before
// writing, the duration on each size update.
class CBox_mvhd : public CBox {
public:
    explicit CBox_mvhd(const Mp4BoxParams& params);
    uint32_t WriteData(uint8_t* pBuffer) override;
    void SetDuration(uint64_t nMs) { m_nDuration = nMs; }
    void SetNextTrackId(uint32_t n) { m_nNextTrackId = n; }

private:
    // Taken once at construction; it is the modification time, and the creation time when the
    // source gives none.
    uint32_t m_nTime;
    uint64_t m_nDuration = 0;
    uint32_t m_nNextTrackId = 1;
};

// Track header. Its length is fixed, so a new duration changes the content but not the size.
class CBox_tkhd : public CBox {
public:
    explicit CBox_tkhd(const Mp4BoxParams& params) : CBox(BOX_TKHD, params)
    {
        m_nPayload = 84;
        UpdateSize();
    }
    void Configure(uint32_t nKind, const void* pRecord) override;
    uint32_t WriteData(uint8_t* pBuffer) override;
    void SetDuration(uint64_t nMs) { m_nDuration = nMs; }

private:
    // Stays 0 until Configure; WriteData writes it as the track id.
    uint32_t m_nKind = 0;
    uint32_t m_nTime = 0;
    // In movie ms, not in the track's time scale; saturated to 32 bits when written.
    uint64_t m_nDuration = 0;
    // In pixels, at most 65535, and 0 for tracks other than video.
    uint32_t m_nWidth = 0, m_nHeight = 0;
};

// Version 1 (64-bit duration) once the duration leaves 32 bits.
class CBox_mdhd : public CBox {
public:
    explicit CBox_mdhd(const Mp4BoxParams& params);
    void Configure(uint32_t nKind, const void* pRecord) override;
    void UpdateSize() override;
    uint32_t WriteData(uint8_t* pBuffer) override;
    // Takes effect on the size only with the next UpdateSize, which CBox_mdia calls right after
    // this.
    void SetDuration(uint64_t n) { m_nDuration = n; }

private:
    uint32_t m_nTime;
    uint32_t m_nKind = 0;
    uint32_t m_nTimeScale = 0;
    // In units of m_nTimeScale, unlike the ms of the movie and track headers.
    uint64_t m_nDuration = 0;
};

// Names the kind of media in the track. Its length depends on the handler name, so Configure must
// run before it is sized or written.
class CBox_hdlr : public CBox {
public:
    explicit CBox_hdlr(const Mp4BoxParams& params) : CBox(BOX_HDLR, params) {}
    void Configure(uint32_t nKind, const void* pRecord) override;
    uint32_t WriteData(uint8_t* pBuffer) override;

private:
    uint32_t m_nKind = 0;
};

// Video media header, a fixed 12 bytes that do not depend on the stream.
class CBox_vmhd : public CBox {
public:
    explicit CBox_vmhd(const Mp4BoxParams& params) : CBox(BOX_VMHD, params)
    {
        m_nPayload = 12;
        UpdateSize();
    }
    uint32_t WriteData(uint8_t* pBuffer) override;
};

// Sound media header, the counterpart of vmhd for audio tracks.
class CBox_smhd : public CBox {
public:
    explicit CBox_smhd(const Mp4BoxParams& params) : CBox(BOX_SMHD, params)
    {
        m_nPayload = 8;
        UpdateSize();
    }
    uint32_t WriteData(uint8_t* pBuffer) override;
};

// A data reference that points to the file itself, so it is 4 bytes of version and flags.
class CBox_url : public CBox {
public:
    explicit CBox_url(const Mp4BoxParams& params) : CBox(BOX_URL, params)
    {
        m_nPayload = 4;
        UpdateSize();
    }
    uint32_t WriteData(uint8_t* pBuffer) override;
};

// Data reference table, which holds a single entry.
class CBox_dref : public CBox {
public:
    explicit CBox_dref(const Mp4BoxParams& params);
    void UpdateSize() override;
    uint32_t WriteData(uint8_t* pBuffer) override;

private:
    std::unique_ptr<CBox_url> m_pUrl;
};

// Wraps the dref and adds no fields of its own.
class CBox_dinf : public CBox {
public:
    explicit CBox_dinf(const Mp4BoxParams& params);
    void UpdateSize() override;
    uint32_t WriteData(uint8_t* pBuffer) override;

private:
    std::unique_ptr<CBox_dref> m_pDref;
};

// Joins the media header, data reference and sample tables of a track. Samples end up in the stbl,
// and durations are read back from it.
class CBox_minf : public CBox {
public:
    explicit CBox_minf(const Mp4BoxParams& params);
    void Configure(uint32_t nKind, const void* pRecord) override;
    bool AddSample(uint32_t nKind, Mp4SampleInfo* pSample) override;
    void UpdateSize() override;
    uint32_t WriteData(uint8_t* pBuffer) override;
    // The container boxes down to the sample tables replace Stream so that their children pass
    // through the output in turn, which lets a movie larger than the staging buffer be written in
    // parts.
    bool Stream(CMp4Out& out) override { return StreamHeaderAndData(out); }
    size_t TableBytes() const override;
    // Asks the tables directly, whereas CBox_mdia::Duration returns the value kept at its last
    // UpdateSize.
    uint64_t Duration() const { return m_pStbl ? m_pStbl->Duration() : 0; }
    uint64_t PresentationEnd() const { return m_pStbl ? m_pStbl->PresentationEnd() : 0; }

private:
    bool StreamData(CMp4Out& out) override;
    std::unique_ptr<CBox> m_pHeader; // vmhd or smhd
    std::unique_ptr<CBox_dinf> m_pDinf;
    std::unique_ptr<CBox_stbl> m_pStbl;
};

// Passes the media duration from the minf to the mdhd, whose version and size depend on it.
class CBox_mdia : public CBox {
public:
    explicit CBox_mdia(const Mp4BoxParams& params);
    void Configure(uint32_t nKind, const void* pRecord) override;
    bool AddSample(uint32_t nKind, Mp4SampleInfo* pSample) override;
    void UpdateSize() override;
    uint32_t WriteData(uint8_t* pBuffer) override;
    bool Stream(CMp4Out& out) override { return StreamHeaderAndData(out); }
    size_t TableBytes() const override;
    uint64_t Duration() const { return m_nDuration; }
    uint64_t PresentationEnd() const { return m_pMinf ? m_pMinf->PresentationEnd() : 0; }

private:
    bool StreamData(CMp4Out& out) override;
    std::unique_ptr<CBox_mdhd> m_pMdhd;
    std::unique_ptr<CBox_hdlr> m_pHdlr;
    std::unique_ptr<CBox_minf> m_pMinf;
    // In the track's time scale, as of the last UpdateSize.
    uint64_t m_nDuration = 0;
};

// One track: its header, an optional edit list and its media. It strips ADTS headers from AAC
// samples and turns media time into movie time.
class CBox_trak : public CBox {
public:
    explicit CBox_trak(const Mp4BoxParams& params);
    void Configure(uint32_t nKind, const void* pRecord) override;
    bool AddSample(uint32_t nKind, Mp4SampleInfo* pSample) override;
    void UpdateSize() override;
    uint32_t WriteData(uint8_t* pBuffer) override;
    bool Stream(CMp4Out& out) override { return StreamHeaderAndData(out); }
    size_t TableBytes() const override;
    uint32_t TimeScale() const { return m_nTimeScale; }
    // In the track's time scale and without edits; out of date after AddSample until UpdateSize
    // runs.
    uint64_t MediaDuration() const { return m_pMdia ? m_pMdia->Duration() : 0; }
    // An edit list (edts/elst): nEmptyMs of nothing first, then the media
    // from nMediaStart (track time scale) up to nMediaEnd, or with
    // nMediaEnd 0 up to where its latest presentation ends. No edit list
    // when nothing is put first and the media plays from 0 to that end.
    void SetEdit(uint32_t nEmptyMs, uint32_t nMediaStart, uint64_t nMediaEnd = 0);
    // The track's length on the movie time line (ms): its edits', else its
    // media's.
    uint64_t PlayDuration() const;

private:
    bool StreamData(CMp4Out& out) override;
    // Both the layout and the check for whether a list exists rest on this size; 0 means no list.
    uint32_t EditListSize() const;
    uint32_t WriteEditList(uint8_t* p) const;
    // Length of the edit that plays media, in movie ms.
    uint64_t MediaEditMs() const;

    std::unique_ptr<CBox_tkhd> m_pTkhd;
    std::unique_ptr<CBox_mdia> m_pMdia;
    // In movie ms, while the next two fields are in the track's time scale.
    uint32_t m_nEmptyMs = 0;
    uint32_t m_nMediaStart = 0;
    // 0 stands for the end of the latest presentation and is not an end at time 0.
    uint64_t m_nMediaEnd = 0;
    // Must equal the scale the mdhd writes; 0 until configured and for data tracks.
    uint32_t m_nTimeScale = 0;
    // Used to recognise AAC samples; stays 0 for data tracks.
    uint32_t m_nCodec = 0;
};

// Root of the movie tree. It routes calls by track kind and takes the longest track's play time as
// its own duration.
class CBox_moov : public CBox {
public:
    explicit CBox_moov(const Mp4BoxParams& params);
    void Configure(uint32_t nKind, const void* pRecord) override;
    bool AddSample(uint32_t nKind, Mp4SampleInfo* pSample) override;
    void UpdateSize() override;
    uint32_t WriteData(uint8_t* pBuffer) override;
    bool Stream(CMp4Out& out) override { return StreamHeaderAndData(out); }
    size_t TableBytes() const override;
    // In movie ms, as of the last UpdateSize.
    uint64_t Duration() const { return m_nDuration; }
    // The edit list of a track (MP4_TRACK_VIDEO..DATA), see CBox_trak.
    void SetEdit(uint32_t nKind, uint32_t nEmptyMs, uint32_t nMediaStart, uint64_t nMediaEnd = 0);

private:
    bool StreamData(CMp4Out& out) override;
    std::unique_ptr<CBox_mvhd> m_pMvhd;
    // Indexed by kind minus 1, which is also the order in which the tracks are written.
    std::unique_ptr<CBox_trak> m_apTrak[3];
    // Set by the first Configure of a kind; sizing and both ways of writing skip tracks without
    // it.
    bool m_abPresent[3] = {false, false, false};
    uint32_t m_nTracks = 0;
    uint64_t m_nDuration = 0;
};

} // namespace StreamPackage
} // namespace Kavro
