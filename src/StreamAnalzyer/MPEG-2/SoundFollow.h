// CSoundFollow: which of a recording's audio streams is its one sound, packet
// by packet, for the TS and PS readers. A stream that sent a packet or two is
// no sound while another streams on; the preferred stream (lowest rank) of
// those that stream is. When the sound stops while another stream goes on,
// the sound goes on from that one where the first ended. Two streams are
// never mixed: what another stream sends while the sound plays is left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>

#include "StreamAnalzyer/MPEG-2/HeldAudioPacket.h"

namespace Kavro {
namespace StreamParser {

class CSoundFollow {
public:
    enum {
        // Packets, and ms of sound, a stream sends before it counts as
        // streaming (a few LPCM packets may last a hundredth of a second).
        kProvePackets = 3,
        kProveMs = 250,
        // How long (ms of the packets' own times) a choice waits for a
        // preferred stream, and how long the sound may be silent while
        // another stream goes on before the sound goes on from that one.
        kWaitMs = 1000,
        // At the end: another stream that went on this much past the sound's
        // end carries the sound on; less is the usual ragged end of tracks.
        kTailMs = 200,
        // Bounds on what is held: packets per stream, streams followed.
        kMaxHeldPackets = 256,
        kMaxStreams = 64,
    };

    // One packet: its stream, the stream's rank (lower is preferred), its
    // time in ms when it has a stamp and how long it sounds (0 when not
    // known: the step of the stream's stamps stands in).
    struct Packet {
        int32_t nStream = 0;
        int32_t nRank = 0;
        bool bTimed = false;
        int64_t nStartMs = 0;
        int64_t nDurationMs = 0;
    };
    enum Verdict { kPass, kHeld, kLeftOut };
    // Makes the copy of the packet being judged (may throw std::bad_alloc).
    using Copy = std::function<HeldAudioPacket()>;
    // Hands a held packet on as the sound, in order.
    using Deliver = std::function<void(HeldAudioPacket&)>;

    // A stream of this rank is declared but has sent nothing yet: a stream
    // ranked behind it waits up to kWaitMs for it. INT32_MAX for none.
    void SetExpectedRank(int32_t nRank) { m_nExpectedRank = nRank; }
    // The packet is the only stream there can be: it is the sound at once.
    // Judges a packet. Held packets that become the sound are handed to
    // pfnDeliver first, in order; kPass: the packet goes on after them,
    // kHeld: a copy is kept, kLeftOut: it is not the sound.
    Verdict Put(const Packet& stPacket, bool bAlone, const Copy& pfnCopy,
                const Deliver& pfnDeliver);
    // End of data: the choice is made from what came, and a stream that
    // went on past the sound's end carries it on.
    void Flush(const Deliver& pfnDeliver);

    // The stream that is the sound, -1 before one is chosen.
    int32_t GetSound() const { return m_nSound; }
    // Packets held in all streams.
    size_t GetHeldPackets() const;

private:
    struct Entry {
        int64_t nStart;
        int64_t nEnd;
        HeldAudioPacket packet;
    };
    struct Stream {
        int32_t nRank = 0;
        int64_t nPackets = 0;
        bool bSeen = false;
        int64_t nFirstStart = 0;
        int64_t nLastStart = 0;
        int64_t nLastEnd = 0;
        int64_t nStep = 0;
        std::deque<Entry> held;
    };

    // Times the packet on its stream: start and end in ms.
    void Place(Stream& stream, const Packet& stPacket, int64_t* pnStart, int64_t* pnEnd);
    // Before a choice: the stream to choose now, -1 to wait. bForce: no
    // more waiting.
    int32_t Choose(bool bForce) const;
    // Makes nStream the sound: its held packets from nFrom on go out.
    void Take(int32_t nStream, int64_t nFrom, const Deliver& pfnDeliver);
    // Drops what the sound's stream has covered from the others' packets.
    void Prune();
    static bool Streams(const Stream& stream)
    {
        return stream.nPackets >= kProvePackets && stream.nLastEnd - stream.nFirstStart >= kProveMs;
    }
    // Whether the held packets span more than kWaitMs.
    bool WaitedEnough() const;

    std::map<int32_t, Stream> m_streams;
    int32_t m_nSound = -1;
    int64_t m_nSoundEnd = 0;
    int64_t m_nNewest = 0; // latest packet start seen
    bool m_bAny = false;
    int32_t m_nExpectedRank = INT32_MAX;
};

} // namespace StreamParser
} // namespace Kavro
