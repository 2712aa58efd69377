// Transport streams made by ffmpeg rewritten into the shapes other writers
// give them: each video NAL unit in a PES of its own, or the tables sent only
// with the first picture. The stamps, payloads and stream order stay; each
// PES is packed anew (its packets in a row, the last one stuffed).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <vector>

namespace TsReshape {

struct Unit {
    int nPid = 0;
    bool bTable = false;         // a PAT or PMT packet, kept as it is
    std::vector<uint8_t> packet; // the table packet
    int nStreamId = 0;
    bool bPts = false;
    bool bDts = false;
    int64_t nPts = 0;
    int64_t nDts = 0;
    std::vector<uint8_t> payload; // the PES payload
};

struct Stream {
    std::vector<Unit> units; // in the order their first packets came
    int nVideoPid = -1;
};

inline int Pid(const uint8_t* p)
{
    return ((p[1] & 0x1F) << 8) | p[2];
}

inline int64_t ReadStamp(const uint8_t* p)
{
    return (int64_t(p[0] >> 1) & 7) << 30 | int64_t(p[1]) << 22 | int64_t(p[2] >> 1) << 15 |
           int64_t(p[3]) << 7 | int64_t(p[4] >> 1);
}

// Writes a stamp, wrapped to 33 bits, over one in place; the first byte's
// prefix nibble stays.
inline void WriteStamp(uint8_t* p, int64_t n)
{
    n &= (int64_t(1) << 33) - 1;
    p[0] = uint8_t((p[0] & 0xF0) | (n >> 29 & 0x0E) | 1);
    p[1] = uint8_t(n >> 22);
    p[2] = uint8_t((n >> 14 & 0xFE) | 1);
    p[3] = uint8_t(n >> 7);
    p[4] = uint8_t((n << 1 & 0xFE) | 1);
}

// The 33-bit base of a clock reference (q: the field after the adaptation
// field's flags).
inline int64_t ReadPcrBase(const uint8_t* q)
{
    return int64_t(q[0]) << 25 | int64_t(q[1]) << 17 | int64_t(q[2]) << 9 | int64_t(q[3]) << 1 |
           q[4] >> 7;
}

// Writes the base, wrapped to 33 bits; the extension stays.
inline void WritePcrBase(uint8_t* q, int64_t n)
{
    n &= (int64_t(1) << 33) - 1;
    q[0] = uint8_t(n >> 25);
    q[1] = uint8_t(n >> 17);
    q[2] = uint8_t(n >> 9);
    q[3] = uint8_t(n >> 1);
    q[4] = uint8_t((q[4] & 0x7F) | (n & 1) << 7);
}

// Splits 188-byte packets into table packets and whole PES packets.
inline Stream Read(const std::vector<uint8_t>& ts)
{
    Stream s;
    std::vector<int> pmtPids;
    std::vector<int> open(8192, -1); // PID -> its PES being gathered
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const uint8_t* p = &ts[at];
        if (p[0] != 0x47)
            continue;
        const int nPid = Pid(p);
        const bool bStart = (p[1] & 0x40) != 0;
        const int nControl = (p[3] >> 4) & 3;
        if ((nControl & 1) == 0)
            continue;
        const int nOff = 4 + ((nControl & 2) ? 1 + p[4] : 0);
        if (nOff >= 188)
            continue;
        const uint8_t* pl = p + nOff;
        const int nLen = 188 - nOff;
        bool bPmt = false;
        for (int n : pmtPids)
            bPmt = bPmt || n == nPid;
        if (nPid == 0 || bPmt) {
            Unit u;
            u.nPid = nPid;
            u.bTable = true;
            u.packet.assign(p, p + 188);
            s.units.push_back(u);
            // Sections that lie whole in their packet, as ffmpeg writes them.
            if (!bStart || 1 + pl[0] + 3 > nLen)
                continue;
            const uint8_t* sec = pl + 1 + pl[0];
            const int nSection = ((sec[1] & 0x0F) << 8) | sec[2];
            if (1 + pl[0] + 3 + nSection > nLen)
                continue;
            if (nPid == 0) {
                for (int k = 8; k + 4 <= 3 + nSection - 4; k += 4)
                    if (((sec[k] << 8) | sec[k + 1]) != 0)
                        pmtPids.push_back(((sec[k + 2] & 0x1F) << 8) | sec[k + 3]);
            } else if (sec[0] == 2) {
                int k = 12 + (((sec[10] & 0x0F) << 8) | sec[11]);
                while (k + 5 <= 3 + nSection - 4) {
                    const int nType = sec[k];
                    if (nType == 0x1B || nType == 0x24 || nType == 0x02)
                        s.nVideoPid = ((sec[k + 1] & 0x1F) << 8) | sec[k + 2];
                    k += 5 + (((sec[k + 3] & 0x0F) << 8) | sec[k + 4]);
                }
            }
            continue;
        }
        if (bStart && nLen >= 9 && pl[0] == 0 && pl[1] == 0 && pl[2] == 1) {
            Unit u;
            u.nPid = nPid;
            u.nStreamId = pl[3];
            const int nHeader = 9 + pl[8];
            u.bPts = (pl[7] & 0x80) != 0;
            u.bDts = (pl[7] & 0x40) != 0;
            if (u.bPts)
                u.nPts = ReadStamp(pl + 9);
            if (u.bDts)
                u.nDts = ReadStamp(pl + 14);
            u.payload.assign(pl + nHeader, pl + nLen);
            open[nPid] = static_cast<int>(s.units.size());
            s.units.push_back(u);
        } else if (open[nPid] >= 0) {
            std::vector<uint8_t>& payload = s.units[open[nPid]].payload;
            payload.insert(payload.end(), pl, pl + nLen);
        }
    }
    return s;
}

class Writer {
public:
    std::vector<uint8_t> out;

    void Table(const Unit& u)
    {
        std::vector<uint8_t> p = u.packet;
        p[3] = static_cast<uint8_t>((p[3] & 0xF0) | (m_counter[u.nPid]++ & 0x0F));
        out.insert(out.end(), p.begin(), p.end());
    }

    void Pes(const Unit& u)
    {
        std::vector<uint8_t> pes = {0, 0, 1, static_cast<uint8_t>(u.nStreamId), 0, 0, 0x80};
        const bool bDts = u.bPts && u.bDts;
        pes.push_back(static_cast<uint8_t>(bDts ? 0xC0 : (u.bPts ? 0x80 : 0)));
        pes.push_back(static_cast<uint8_t>(bDts ? 10 : (u.bPts ? 5 : 0)));
        if (u.bPts)
            Stamp(&pes, u.nPts, bDts ? 3 : 2);
        if (bDts)
            Stamp(&pes, u.nDts, 1);
        // Video PES unbounded, as usual; others bounded.
        const size_t nPesLen = pes.size() - 6 + u.payload.size();
        if (u.nStreamId < 0xE0 && nPesLen <= 0xFFFF) {
            pes[4] = static_cast<uint8_t>(nPesLen >> 8);
            pes[5] = static_cast<uint8_t>(nPesLen);
        }
        pes.insert(pes.end(), u.payload.begin(), u.payload.end());
        for (size_t at = 0; at < pes.size();) {
            const size_t n = std::min<size_t>(184, pes.size() - at);
            uint8_t p[188];
            std::memset(p, 0xFF, sizeof(p));
            p[0] = 0x47;
            p[1] = static_cast<uint8_t>((at == 0 ? 0x40 : 0) | (u.nPid >> 8));
            p[2] = static_cast<uint8_t>(u.nPid);
            const int nCounter = m_counter[u.nPid]++ & 0x0F;
            if (n < 184) {
                p[3] = static_cast<uint8_t>(0x30 | nCounter);
                p[4] = static_cast<uint8_t>(183 - n);
                if (n < 183)
                    p[5] = 0;
            } else {
                p[3] = static_cast<uint8_t>(0x10 | nCounter);
            }
            std::memcpy(p + 188 - n, &pes[at], n);
            out.insert(out.end(), p, p + 188);
            at += n;
        }
    }

private:
    static void Stamp(std::vector<uint8_t>* pOut, int64_t v, int nPrefix)
    {
        pOut->push_back(static_cast<uint8_t>((nPrefix << 4) | ((v >> 29) & 0x0E) | 1));
        pOut->push_back(static_cast<uint8_t>(v >> 22));
        pOut->push_back(static_cast<uint8_t>(((v >> 14) & 0xFE) | 1));
        pOut->push_back(static_cast<uint8_t>(v >> 7));
        pOut->push_back(static_cast<uint8_t>(((v << 1) & 0xFE) | 1));
    }

    std::vector<int> m_counter = std::vector<int>(8192, 0);
};

// The NAL units of an Annex B payload, each from its start code on.
inline std::vector<std::vector<uint8_t>> NalUnits(const std::vector<uint8_t>& data)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            starts.push_back(i > 0 && data[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t nEnd = k + 1 < starts.size() ? starts[k + 1] : data.size();
        units.emplace_back(data.begin() + long(starts[k]), data.begin() + long(nEnd));
    }
    return units;
}

// Each video NAL unit in a PES of its own: the first carries the access
// unit's stamps, the later ones its decode time as their PTS (bDecodeTime) or
// nothing.
inline std::vector<uint8_t> NalUnitPerPes(const std::vector<uint8_t>& ts, bool bDecodeTime)
{
    const Stream s = Read(ts);
    Writer w;
    for (const Unit& u : s.units) {
        if (u.bTable) {
            w.Table(u);
            continue;
        }
        if (u.nPid != s.nVideoPid) {
            w.Pes(u);
            continue;
        }
        const std::vector<std::vector<uint8_t>> nals = NalUnits(u.payload);
        for (size_t k = 0; k < nals.size(); ++k) {
            Unit one = u;
            one.payload = nals[k];
            if (k > 0) {
                one.bPts = bDecodeTime && u.bPts;
                one.nPts = u.bDts ? u.nDts : u.nPts;
                one.bDts = false;
            }
            w.Pes(one);
        }
    }
    return w.out;
}

// Each video start-code unit (NAL unit, or MPEG-2 header, picture or slice)
// in a PES of its own, none stamped.
inline std::vector<uint8_t> UnitPerPesUnstamped(const std::vector<uint8_t>& ts)
{
    const Stream s = Read(ts);
    Writer w;
    for (const Unit& u : s.units) {
        if (u.bTable) {
            w.Table(u);
        } else if (u.nPid != s.nVideoPid) {
            w.Pes(u);
        } else {
            for (const std::vector<uint8_t>& unit : NalUnits(u.payload)) {
                Unit one = u;
                one.payload = unit;
                one.bPts = one.bDts = false;
                w.Pes(one);
            }
        }
    }
    return w.out;
}

// Only the first video PES keeps its stamps.
inline std::vector<uint8_t> FirstPictureStampedOnly(const std::vector<uint8_t>& ts)
{
    const Stream s = Read(ts);
    Writer w;
    bool bFirst = true;
    for (const Unit& u : s.units) {
        if (u.bTable) {
            w.Table(u);
            continue;
        }
        Unit one = u;
        if (u.nPid == s.nVideoPid) {
            if (!bFirst)
                one.bPts = one.bDts = false;
            bFirst = false;
        }
        w.Pes(one);
    }
    return w.out;
}

// Each video NAL unit in a PES of its own as writers without access unit
// delimiters give them: the delimiters go, every picture's first unit has a
// four-byte start code, and each PES begins at a three-byte code, so the
// zero byte of a picture's code ends the PES before it. The first PES of a
// picture carries its stamps when nEvery is 0 (the first picture alone), 1
// (every picture) or 2 (every other picture); the other PES none.
inline std::vector<uint8_t> NalUnitPerPesZeroBehind(const std::vector<uint8_t>& ts, int nEvery,
                                                    bool bHevc)
{
    const Stream s = Read(ts);
    Writer w;
    Unit held; // the last video PES, written once the next one is known
    bool bHeld = false;
    int nPicture = 0;
    for (const Unit& u : s.units) {
        if (u.bTable) {
            w.Table(u);
            continue;
        }
        if (u.nPid != s.nVideoPid) {
            w.Pes(u);
            continue;
        }
        const bool bStamped = nEvery == 0 ? nPicture == 0 : nPicture % nEvery == 0;
        ++nPicture;
        bool bFirst = true;
        for (std::vector<uint8_t> nal : NalUnits(u.payload)) {
            while (nal.size() > 3 && nal[0] == 0 && nal[1] == 0 && nal[2] == 0)
                nal.erase(nal.begin());
            if (nal.size() < 4)
                continue;
            const int nType = bHevc ? (nal[3] >> 1) & 0x3F : nal[3] & 0x1F;
            if (nType == (bHevc ? 35 : 9))
                continue;
            if (bHeld) {
                if (bFirst)
                    held.payload.push_back(0);
                w.Pes(held);
            }
            held = u;
            held.payload = nal;
            held.bPts = held.bDts = bFirst && bStamped && u.bPts;
            held.bDts = held.bDts && u.bDts;
            bHeld = true;
            bFirst = false;
        }
    }
    if (bHeld)
        w.Pes(held);
    return w.out;
}

// MPEG-2 video as some muxers write it: nPerPes pictures (PES) to a PES,
// stamped with the first one's PTS (and its DTS with bDts); with nRateCode
// above 0 every sequence header states that frame_rate_code instead. Tables
// and sound stay as they came; the video PES goes where its first picture was.
inline Stream PicturesPerPes(const Stream& s, int nPerPes, bool bDts, int nRateCode = 0)
{
    Stream out;
    out.nVideoPid = s.nVideoPid;
    int nInPes = 0;
    size_t nOpen = 0;
    for (const Unit& u : s.units) {
        if (u.bTable || u.nPid != s.nVideoPid) {
            out.units.push_back(u);
            continue;
        }
        if (nInPes == 0) {
            nOpen = out.units.size();
            out.units.push_back(u);
            out.units.back().bDts = bDts && u.bDts;
        } else {
            std::vector<uint8_t>& payload = out.units[nOpen].payload;
            payload.insert(payload.end(), u.payload.begin(), u.payload.end());
        }
        nInPes = (nInPes + 1) % nPerPes;
    }
    for (Unit& u : out.units) {
        if (u.bTable || u.nPid != s.nVideoPid || nRateCode <= 0)
            continue;
        for (size_t i = 0; i + 7 < u.payload.size(); ++i)
            if (u.payload[i] == 0 && u.payload[i + 1] == 0 && u.payload[i + 2] == 1 &&
                u.payload[i + 3] == 0xB3)
                u.payload[i + 7] = uint8_t((u.payload[i + 7] & 0xF0) | nRateCode);
    }
    return out;
}

inline std::vector<uint8_t> Written(const Stream& s)
{
    Writer w;
    for (const Unit& u : s.units) {
        if (u.bTable)
            w.Table(u);
        else
            w.Pes(u);
    }
    return w.out;
}

// PAT and PMT only in front of the first video PES (the sound before it
// comes without tables), then as they came.
inline std::vector<uint8_t> TablesWithTheFirstPicture(const std::vector<uint8_t>& ts)
{
    const Stream s = Read(ts);
    Writer w;
    std::vector<const Unit*> tables; // the first PAT and the first PMT
    bool bPictures = false;
    for (const Unit& u : s.units) {
        if (u.bTable) {
            if (bPictures)
                w.Table(u);
            else if (tables.size() < 2 && (tables.empty() || tables[0]->nPid != u.nPid))
                tables.push_back(&u);
            continue;
        }
        if (!bPictures && u.nPid == s.nVideoPid) {
            bPictures = true;
            for (const Unit* t : tables)
                w.Table(*t);
        }
        w.Pes(u);
    }
    return w.out;
}

// Streams on the same PIDs one behind the other, packed anew so that the
// continuity counters run on.
inline std::vector<uint8_t> Joined(const std::vector<std::vector<uint8_t>>& parts)
{
    Writer w;
    for (const std::vector<uint8_t>& part : parts) {
        for (const Unit& u : Read(part).units) {
            if (u.bTable)
                w.Table(u);
            else
                w.Pes(u);
        }
    }
    return w.out;
}

// The PMTs of a transport stream as (version, stream types of its entries),
// each change once, in the order they came.
inline std::vector<std::tuple<int, std::vector<int>>> PmtVersions(const std::vector<uint8_t>& ts)
{
    std::vector<std::tuple<int, std::vector<int>>> seen;
    std::vector<int> pmtPids;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const uint8_t* p = &ts[at];
        const int nPid = Pid(p);
        if (p[0] != 0x47 || (p[1] & 0x40) == 0 || ((p[3] >> 4) & 1) == 0)
            continue;
        const int nOff = 4 + (((p[3] >> 4) & 2) ? 1 + p[4] : 0);
        if (nOff + 1 + p[nOff] + 12 > 188)
            continue;
        const uint8_t* sec = p + nOff + 1 + p[nOff];
        const int nLen = ((sec[1] & 0x0F) << 8) | sec[2];
        if (sec + 3 + nLen > p + 188)
            continue;
        if (nPid == 0 && sec[0] == 0) {
            for (int k = 8; k + 4 <= 3 + nLen - 4; k += 4)
                pmtPids.push_back(((sec[k + 2] & 0x1F) << 8) | sec[k + 3]);
            continue;
        }
        if (sec[0] != 2 || std::find(pmtPids.begin(), pmtPids.end(), nPid) == pmtPids.end())
            continue;
        std::vector<int> types;
        for (int k = 12 + (((sec[10] & 0x0F) << 8) | sec[11]); k + 5 <= 3 + nLen - 4;
             k += 5 + (((sec[k + 3] & 0x0F) << 8) | sec[k + 4]))
            types.push_back(sec[k]);
        const auto entry = std::make_tuple((sec[5] >> 1) & 0x1F, types);
        if (seen.empty() || seen.back() != entry)
            seen.push_back(entry);
    }
    return seen;
}

} // namespace TsReshape
