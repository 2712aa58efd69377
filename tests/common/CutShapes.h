// Recordings cut before their index in the shapes the walk of their media
// data must read past: sound without its configuration between the
// pictures, many media data boxes, noise and zeros inside the data, a cut
// inside a picture of several slices, sound a byte or two a sample. Each row
// names an ffmpeg-made whole recording and how it is rewritten and cut; the
// rewrite says which pictures and sound lie stored before the cut.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestMedia.h"
#include "common/TestProcess.h"

namespace CutShapes {

// One packet of the whole recording as ffprobe lists it, in file order.
struct ShapePacket {
    bool bVideo = false;
    bool bKey = false;
    double dPts = 0;
    double dDuration = 0;
    uint64_t nPos = 0;
    int nSize = 0;
};

inline std::vector<ShapePacket> ShapePackets(const std::string& path)
{
    std::vector<ShapePacket> packets;
    for (const std::string& line : KavroTest::ffprobeLines(
             path, {"-show_entries", "packet=codec_type,pts_time,size,pos,flags,duration_time"})) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, ','))
            f.push_back(field);
        if (f.size() < 6 || (f[0] != "video" && f[0] != "audio") || f[4] == "N/A")
            continue;
        ShapePacket p;
        p.bVideo = f[0] == "video";
        p.dPts = atof(f[1].c_str());
        p.dDuration = atof(f[2].c_str());
        p.nSize = atoi(f[3].c_str());
        p.nPos = strtoull(f[4].c_str(), nullptr, 10);
        p.bKey = f[5].find('K') != std::string::npos;
        packets.push_back(p);
    }
    return packets;
}

// The whole recording of a row: 4 s of pictures at 25 a second over a
// 1 kHz tone.
inline std::string MakeWhole(const std::string& fixture, const std::vector<std::string>& codecs)
{
    std::vector<std::string> args = {
        "-f",       "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4",
        "-f",       "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=4",
        "-pix_fmt", "yuv420p"};
    args.insert(args.end(), codecs.begin(), codecs.end());
    return KavroTest::makeMedia(fixture, args);
}

// Rewrites of the whole recording's bytes up to its movie box.
enum class Shape {
    kIntact,        // the data as written
    kBoxes40,       // the data split into 40 media data boxes
    kNoise16M,      // 16 MiB of random bytes before a picture in the middle
    kZeros70M,      // 70 MiB of zeros there
    kCutInSlices,   // cut inside the third slice of a picture of four
    kCutAtSlices,   // cut where a picture of four slices ends (the opposite)
    kCutInPicture,  // cut at 60 % inside a picture
    kLostRun,       // three pictures in the middle of a group and the sound
                    // between them overwritten with random bytes
    kLostAfterKey,  // the same three pictures and sound right after a key
                    // picture in the middle of the recording
    kLostToKey,     // from a picture in the middle of a group up to the next
                    // key picture, the sound between overwritten too
    kNestedHeaders, // a "wide" box and a media data header of size 0 at the
                    // start of the media data, inside the outer box
    kNoiseAtKey,    // 1 MiB of random bytes inserted before a key picture past
                    // the middle: nothing lost
    kOpensInGroup,  // the data opens at the eleventh picture of the first
                    // group (a P picture), the pictures and sound stored
                    // before it cut away
};

struct ShapeRow {
    const char* name;
    const char* fixture;
    std::vector<std::string> codecs; // ffmpeg's video and sound arguments
    Shape shape;
    bool bReference; // the whole recording given: the sound's configuration known
    // Outputs whose picture times a player is not held to (by extension;
    // "gst:EXT" for GStreamer alone, "ff:EXT" for ffmpeg alone), with the
    // reason at the row.
    const char* pszTimesUnjudged = "";
};

inline const std::vector<std::string> kX264 = {"-c:v",  "libx264", "-preset", "veryfast",
                                        "-bf",   "2",       "-g",      "25",
                                        "-c:a",  "aac",     "-f",      "mp4"};

inline std::vector<std::string> X264(const char* pszParams)
{
    std::vector<std::string> args = kX264;
    args.insert(args.end() - 4, {"-x264-params", pszParams});
    return args;
}

// Without B pictures: x264 then counts the pictures in decode order (order
// count type 2), so only frame_num says how many a damaged run took.
inline std::vector<std::string> X264NoB(const char* pszParams)
{
    std::vector<std::string> args = X264(pszParams);
    *(std::find(args.begin(), args.end(), "-bf") + 1) = "0";
    return args;
}

inline const std::vector<std::string> kX265 = {
    "-c:v",         "libx265", "-preset", "ultrafast", "-x265-params",
    "log-level=none:bframes=2:keyint=25:repeat-headers=1",
    "-tag:v",       "hvc1",    "-c:a",    "aac",       "-f", "mp4"};

// Closed groups: each key picture an IDR picture, its order count 0.
inline const std::vector<std::string> kX265Idr = {
    "-c:v",      "libx265",      "-preset",
    "ultrafast", "-x265-params", "log-level=none:bframes=2:keyint=25:repeat-headers=1:open-gop=0",
    "-tag:v",    "hvc1",         "-c:a",
    "aac",       "-f",           "mp4"};

// H.264 with sound of a byte or two a sample beside it in a QuickTime file.
inline std::vector<std::string> X264Pcm(const char* pszCodec)
{
    return {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "25", "-x264-params",
            "repeat-headers=1", "-c:a", pszCodec, "-ar", "8000", "-f", "mov"};
}

inline std::vector<ShapeRow> ShapeRows()
{
    const auto sets = X264("repeat-headers=1");
    const auto slices = X264("repeat-headers=1:slices=4");
    const auto noB = X264NoB("repeat-headers=1");
    // (The pictures start 0.2 s after the sound.)
    std::vector<std::string> soundFirst = {"-vf", "setpts=PTS+0.2/TB"};
    soundFirst.insert(soundFirst.end(), sets.begin(), sets.end());
    // Open groups: each key picture after the first a non-IDR I picture
    // whose B pictures lean on the group before; frame_num and the order
    // count run on through it.
    const auto openGop = X264("repeat-headers=1:open-gop=1");
    // Scenes cut at uneven times: groups of 13, 20, 10, 15 and 25 pictures.
    std::vector<std::string> sceneCuts = {
        "-vf", "negate=enable='between(t,0.5,1.3)+between(t,1.72,2.3)+gte(t,3.3)'"};
    sceneCuts.insert(sceneCuts.end(), sets.begin(), sets.end());
    return {
        // Sound without its configuration between every picture.
        {"x264_sound_unread_cut60", "walk_x264_aac.mp4", sets, Shape::kCutInPicture, false},
        {"x264_sound_read_cut60", "walk_x264_aac.mp4", sets, Shape::kCutInPicture, true},
        {"x265_sound_unread_cut60", "walk_x265_aac.mp4", kX265, Shape::kCutInPicture, false},
        {"x265_sound_read_cut60", "walk_x265_aac.mp4", kX265, Shape::kCutInPicture, true},
        // Hostile shapes, and the data as written.
        {"intact", "walk_x264_aac.mp4", sets, Shape::kIntact, true},
        {"boxes40", "walk_x264_aac.mp4", sets, Shape::kBoxes40, true},
        {"noise16m", "walk_x264_aac.mp4", sets, Shape::kNoise16M, true},
        {"zeros70m", "walk_x264_aac.mp4", sets, Shape::kZeros70M, true},
        {"cut_in_slices", "walk_x264_slices_aac.mp4", slices, Shape::kCutInSlices, true},
        {"cut_at_slices", "walk_x264_slices_aac.mp4", slices, Shape::kCutAtSlices, true},
        // Sound read up to where the next picture starts: never the bytes of
        // a picture, nor of the one the cut runs through.
        {"alaw_cut60", "walk_x264_alaw.mov", X264Pcm("pcm_alaw"), Shape::kCutInPicture, true},
        {"mulaw_cut60", "walk_x264_mulaw.mov", X264Pcm("pcm_mulaw"), Shape::kCutInPicture, true},
        {"s16le_cut60", "walk_x264_s16le.mov", X264Pcm("pcm_s16le"), Shape::kCutInPicture, true},
        {"alaw_whole", "walk_x264_alaw.mov", X264Pcm("pcm_alaw"), Shape::kIntact, true},
        // Pictures lost in the middle: those after them keep their times.
        {"lost_run", "walk_x264_aac.mp4", sets, Shape::kLostRun, true},
        {"lost_run_sound_unread", "walk_x264_aac.mp4", sets, Shape::kLostRun, false},
        {"lost_after_key", "walk_x264_aac.mp4", sets, Shape::kLostAfterKey, true},
        {"lost_after_key_sound_unread", "walk_x264_aac.mp4", sets, Shape::kLostAfterKey, false},
        {"lost_run_no_b", "walk_x264_nob_aac.mp4", noB, Shape::kLostRun, true},
        {"lost_after_key_no_b", "walk_x264_nob_aac.mp4", noB, Shape::kLostAfterKey, true},
        // Lost up to an H.265 IDR picture, whose order count starts again:
        // the pictures after it keep their time (the groups' length), as
        // after a CRA picture, whose count runs on.
        // (An AVI holds one rate, a missing picture an empty chunk, which
        // feeds no decoder: ffmpeg gives out the last pictures before such a
        // hole, which it holds back for their order, only when the key
        // picture's chunk comes, at the hole's end. No layout helps: an end
        // of sequence in the hole gives one out and makes ffmpeg drop
        // pictures after the next. GStreamer shows them at their times.
        // After a CRA picture GStreamer shows its leading pictures, which
        // lean on lost ones, where from the damaged recording it drops
        // them: an AVI has no flag for them, and a key frame's would show
        // the CRA picture early.)
        {"x265_idr_lost_to_key", "walk_x265_idr_aac.mp4", kX265Idr, Shape::kLostToKey, true,
         "ff:avi"},
        {"x265_idr_lost_to_key_sound_unread", "walk_x265_idr_aac.mp4", kX265Idr, Shape::kLostToKey,
         false, "ff:avi"},
        {"x265_cra_lost_to_key", "walk_x265_aac.mp4", kX265, Shape::kLostToKey, true, "gst:avi"},
        // The same up to an H.264 IDR picture (frame_num and order count
        // start again); groups of one length, then of lengths that vary
        // (scene cuts), whose lost length the bytes tell to within a few
        // pictures and the sound stored after the key picture exactly (its
        // runs against the pictures follow a cycle the walk learnt before).
        {"x264_idr_lost_to_key", "walk_x264_aac.mp4", sets, Shape::kLostToKey, true, "ff:avi"},
        {"x264_idr_lost_to_key_sound_unread", "walk_x264_aac.mp4", sets, Shape::kLostToKey,
         false, "ff:avi"},
        {"x264_scenecut_lost_to_key", "walk_x264_scenecut_aac.mp4", sceneCuts, Shape::kLostToKey,
         true, "ff:avi"},
        // Lost up to an open group's I picture: frame_num and the order
        // count wrapped inside the loss, so the bytes lost and the groups'
        // length tell its extent, as after an IDR picture. Its opposites: a
        // loss inside a group (frame_num and the count tell it), and bytes
        // inserted before the I picture (nothing lost), and the data as
        // written. (Into AVI ffmpeg shows the pictures before the hole at
        // its end, as above; GStreamer gives the damaged recording's own
        // pictures after the hole one time, so it has nothing to judge by.)
        {"x264_open_gop_lost_to_key", "walk_x264_opengop_aac.mp4", openGop, Shape::kLostToKey,
         true, "avi"},
        {"x264_open_gop_intact", "walk_x264_opengop_aac.mp4", openGop, Shape::kIntact, true},
        {"x264_open_gop_lost_run", "walk_x264_opengop_aac.mp4", openGop, Shape::kLostRun, true},
        {"x264_open_gop_noise_at_key", "walk_x264_opengop_aac.mp4", openGop, Shape::kNoiseAtKey,
         true},
        // Data that opens inside a group: the first key picture at its own
        // time against the sound, with B pictures and without.
        {"x264_opens_in_group", "walk_x264_aac.mp4", sets, Shape::kOpensInGroup, true},
        {"x264_opens_in_group_no_b", "walk_x264_nob_aac.mp4", noB, Shape::kOpensInGroup, true},
        // Bytes inserted before a key picture: nothing lost, no hole opens.
        // (Groups of lengths that vary: the sound after it runs on
        // unbroken against the pictures.)
        {"x264_noise_at_key", "walk_x264_aac.mp4", sets, Shape::kNoiseAtKey, true},
        {"x265_idr_noise_at_key", "walk_x265_idr_aac.mp4", kX265Idr, Shape::kNoiseAtKey, true},
        {"x264_scenecut_noise_at_key", "walk_x264_scenecut_aac.mp4", sceneCuts,
         Shape::kNoiseAtKey, true},
        // Sound a byte or two a sample around damaged pictures: the damaged
        // bytes are no sound.
        {"alaw_lost_run", "walk_x264_alaw.mov", X264Pcm("pcm_alaw"), Shape::kLostRun, true},
        {"s16le_lost_run", "walk_x264_s16le.mov", X264Pcm("pcm_s16le"), Shape::kLostRun, true},
        // Sound first, behind box headers nested at the start of the data.
        {"nested_headers_sound_first", "walk_x264_aac_late_pictures.mp4", soundFirst,
         Shape::kNestedHeaders, true},
    };
}

inline void PatchBE32(std::vector<uint8_t>* p, size_t nAt, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        (*p)[nAt + size_t(i)] = uint8_t(n >> (24 - 8 * i));
}

struct Made {
    std::vector<uint8_t> bytes;                  // the cut recording
    std::vector<ShapePacket> pictures; // stored whole before the cut, in decode order
    int64_t nSoundBytes = 0;      // of sound frames stored whole before the cut
    int64_t nSoundBefore = 0;     // of sound stored before the cut, a frame cut through too
    double dSoundLow = 0;         // s of sound stored whole before the cut
    double dSoundHigh = 0;        // with the frame the cut runs through
    // Display time of the first picture a damaged run took (from the first
    // shown); the pictures from there to the next key picture decode
    // without what they refer to. Past every picture when nothing is lost.
    double dLostFrom = 1e9;
    // s of sound the damage took: an AVI, whose sound holds no times, keeps
    // its place with silence.
    double dSoundLost = 0;
    // Bytes of the sound stored whole between the last picture before the
    // damage and the damage: a byte-a-sample run there reads as one with
    // the damaged bytes, which hold a picture's data, and goes with them.
    int64_t nSoundBesideLoss = 0;
    // The sound frames stored whole before the cut and not lost, and where
    // the rewrite moved the bytes of the whole recording: nMovedBy bytes on
    // from nMovedFrom (bOffsetsKnown false: moved otherwise).
    std::vector<ShapePacket> sound;
    // The whole recording with the same damage, its index kept: what the
    // players make of the damaged run itself (empty when nothing is lost).
    std::vector<uint8_t> damagedWhole;
    bool bOffsetsKnown = true;
    uint64_t nMovedFrom = UINT64_MAX;
    uint64_t nMovedBy = 0;
};

// The recording rewritten and cut as the row says.
inline bool MakeShape(const ShapeRow& row, const std::vector<uint8_t>& whole, const std::vector<ShapePacket>& packets,
               Made* pMade)
{
    // The media data box, then the movie box.
    size_t nMdat = 0, nMoov = 0;
    for (size_t nPos = 0; nPos + 8 <= whole.size();) {
        const uint32_t nSize = uint32_t(whole[nPos]) << 24 | uint32_t(whole[nPos + 1]) << 16 |
                               uint32_t(whole[nPos + 2]) << 8 | whole[nPos + 3];
        const std::string type(whole.begin() + long(nPos) + 4, whole.begin() + long(nPos) + 8);
        if (type == "mdat")
            nMdat = nPos;
        if (type == "moov")
            nMoov = nPos;
        if (nSize < 8)
            return false;
        nPos += nSize;
    }
    if (nMdat == 0 || nMoov < nMdat)
        return false;
    std::vector<const ShapePacket*> video;
    for (const ShapePacket& p : packets)
        if (p.bVideo)
            video.push_back(&p);
    if (video.size() < 50)
        return false;
    size_t nCut = nMoov;
    if (row.shape == Shape::kCutInPicture) {
        for (const ShapePacket* p : video) {
            if (p->nPos >= nMdat + (nMoov - nMdat) * 6 / 10) {
                nCut = p->nPos + size_t(p->nSize) / 2;
                break;
            }
        }
    } else if (row.shape == Shape::kCutInSlices || row.shape == Shape::kCutAtSlices) {
        // A P picture past 60 %: its four slices split it evenly enough
        // that five eighths of it lie inside the third.
        for (const ShapePacket* p : video) {
            if (p->nPos >= nMdat + (nMoov - nMdat) * 6 / 10 && !p->bKey) {
                nCut = p->nPos + (row.shape == Shape::kCutAtSlices ? size_t(p->nSize)
                                                                   : size_t(p->nSize) * 5 / 8);
                break;
            }
        }
    }
    // The damaged run: three pictures from one in the middle of a group on,
    // or from the one after a key picture.
    size_t nLost0 = 0, nLost1 = 0;
    if (row.shape == Shape::kLostAfterKey) {
        for (size_t i = video.size() / 2; i + 4 < video.size() && nLost1 == 0; ++i) {
            if (video[i]->bKey && !video[i + 1]->bKey && !video[i + 2]->bKey &&
                !video[i + 3]->bKey && !video[i + 4]->bKey) {
                nLost0 = video[i + 1]->nPos;
                nLost1 = video[i + 4]->nPos;
            }
        }
        if (nLost1 == 0)
            return false;
    }
    if (row.shape == Shape::kLostToKey) {
        // From the eighth picture of a group from the middle on to the next
        // key picture (an open group's key picture is stored after the
        // middle's last picture shown).
        for (size_t i = video.size() / 2 - 1; i + 8 < video.size() && nLost1 == 0; ++i) {
            if (!video[i]->bKey)
                continue;
            for (size_t j = i + 1; j < video.size() && nLost1 == 0; ++j)
                if (video[j]->bKey && j > i + 8) {
                    nLost0 = video[i + 8]->nPos;
                    nLost1 = video[j]->nPos;
                }
        }
        if (nLost1 == 0)
            return false;
    }
    if (row.shape == Shape::kLostRun) {
        for (size_t i = video.size() / 2; i + 6 < video.size() && nLost1 == 0; ++i) {
            bool bKey = false;
            for (size_t j = i - 4; j < i + 6; ++j)
                bKey |= video[j]->bKey;
            if (!bKey) {
                nLost0 = video[i]->nPos;
                nLost1 = video[i + 3]->nPos;
            }
        }
        if (nLost1 == 0)
            return false;
    }
    // Where the data opens, and the first key picture from there (those
    // before it no decoder starts at: none of the pictures recovered).
    size_t nOpen = nMdat + 8, nFirstKey = 0;
    if (row.shape == Shape::kOpensInGroup) {
        nOpen = video[10]->nPos;
        for (size_t i = 11; i < video.size() && nFirstKey == 0; ++i)
            if (video[i]->bKey)
                nFirstKey = video[i]->nPos;
        if (video[10]->bKey || nFirstKey == 0)
            return false;
    }
    double dFirst = 1e9;
    for (const ShapePacket* p : video)
        if (p->nPos >= nFirstKey)
            dFirst = std::min(dFirst, p->dPts);
    if (nLost1 > 0) {
        uint64_t nLastPicture = 0;
        for (const ShapePacket* p : video)
            if (p->nPos < nLost0)
                nLastPicture = std::max<uint64_t>(nLastPicture, p->nPos);
        for (const ShapePacket& p : packets)
            if (!p.bVideo && p.nPos > nLastPicture && p.nPos + uint64_t(p.nSize) <= nLost0)
                pMade->nSoundBesideLoss += p.nSize;
    }
    for (const ShapePacket& p : packets) {
        if (p.nPos < nOpen || (p.bVideo && p.nPos < nFirstKey))
            continue;
        if (p.nPos < nLost1 && p.nPos + uint64_t(p.nSize) > nLost0) {
            if (p.bVideo)
                pMade->dLostFrom = std::min(pMade->dLostFrom, p.dPts - dFirst);
            else
                pMade->dSoundLost += p.dDuration;
            continue;
        }
        if (!p.bVideo && p.nPos < nCut) {
            pMade->nSoundBefore += std::min<int64_t>(p.nSize, int64_t(nCut - p.nPos));
            pMade->dSoundHigh += p.dDuration;
            if (p.nPos + uint64_t(p.nSize) <= nCut)
                pMade->dSoundLow += p.dDuration;
        }
        if (p.nPos + uint64_t(p.nSize) > nCut)
            continue;
        if (p.bVideo) {
            pMade->pictures.push_back(p);
        } else {
            pMade->nSoundBytes += p.nSize;
            pMade->sound.push_back(p);
        }
    }
    std::vector<uint8_t> b(whole.begin(), whole.begin() + long(nCut));
    PatchBE32(&b, nMdat, 0); // to the end of the file
    const size_t nMiddle = video[video.size() / 2]->nPos;
    switch (row.shape) {
    case Shape::kBoxes40: {
        // A box header before every few pictures (a writer's fragments
        // without their index).
        std::vector<uint8_t> out(b.begin(), b.begin() + long(nMdat));
        std::vector<size_t> at;
        for (size_t i = 1; i < 40; ++i)
            at.push_back(video[i * video.size() / 40]->nPos);
        at.push_back(b.size());
        size_t nFrom = nMdat + 8;
        for (size_t nTo : at) {
            const size_t nHead = out.size();
            out.resize(nHead + 8);
            PatchBE32(&out, nHead, uint32_t(nTo - nFrom + 8));
            memcpy(&out[nHead + 4], "mdat", 4);
            out.insert(out.end(), b.begin() + long(nFrom), b.begin() + long(nTo));
            nFrom = nTo;
        }
        b = out;
        pMade->bOffsetsKnown = false;
        break;
    }
    case Shape::kNestedHeaders: {
        static const uint8_t kNested[16] = {0, 0, 0, 8, 'w', 'i', 'd', 'e',
                                            0, 0, 0, 0, 'm', 'd', 'a', 't'};
        b.insert(b.begin() + long(nMdat + 8), std::begin(kNested), std::end(kNested));
        pMade->nMovedFrom = nMdat + 8;
        pMade->nMovedBy = sizeof kNested;
        break;
    }
    case Shape::kLostRun:
    case Shape::kLostAfterKey:
    case Shape::kLostToKey: {
        pMade->damagedWhole = whole;
        uint32_t nSeed = 77;
        for (size_t i = nLost0; i < nLost1; ++i) {
            nSeed = nSeed * 1103515245u + 12345u;
            b[i] = pMade->damagedWhole[i] = uint8_t(nSeed >> 16);
        }
        break;
    }
    case Shape::kOpensInGroup:
        b.erase(b.begin() + long(nMdat + 8), b.begin() + long(nOpen));
        pMade->nMovedFrom = nOpen;
        pMade->nMovedBy = uint64_t(0) - uint64_t(nOpen - nMdat - 8);
        break;
    case Shape::kNoise16M:
    case Shape::kZeros70M:
    case Shape::kNoiseAtKey: {
        const size_t nLength = row.shape == Shape::kZeros70M   ? 70u << 20
                               : row.shape == Shape::kNoise16M ? 16u << 20
                                                               : 1u << 20;
        std::vector<uint8_t> junk(nLength, 0);
        if (row.shape != Shape::kZeros70M) {
            uint32_t nSeed = 2024;
            for (uint8_t& x : junk) {
                nSeed = nSeed * 1103515245u + 12345u;
                x = uint8_t(nSeed >> 16);
            }
        }
        size_t nAt = nMiddle;
        if (row.shape == Shape::kNoiseAtKey) {
            nAt = 0;
            for (size_t i = video.size() / 2; i < video.size() && nAt == 0; ++i)
                if (video[i]->bKey)
                    nAt = video[i]->nPos;
            if (nAt == 0)
                return false;
        }
        b.insert(b.begin() + long(nAt), junk.begin(), junk.end());
        pMade->nMovedFrom = nAt;
        pMade->nMovedBy = junk.size();
        break;
    }
    default:
        break;
    }
    pMade->bytes.swap(b);
    return !pMade->pictures.empty();
}


} // namespace CutShapes
