// The lines a task's row shows for a recording cut before its index (an
// MP4/MOV without its movie box) whose frames were found in its media data:
// what was recovered and from which reference recording, the sound left out
// for want of its configuration, a reference that did not fit, and the
// failure for want of the pictures' parameter sets. Lines are reason lines
// (CarriageReason.h): a language key, then its arguments after tabs.
#pragma once
#include <cstdint>
#include <string>

extern const char kNoteRecovered[];
extern const char kNoteRecoveredNoSound[];
extern const char kNoteReferenceUsed[];
extern const char kNoteReferenceTiming[];
extern const char kNoteReferenceRotation[];
extern const char kNoteRecoverySoundLeftOut[];
extern const char kNoteReferenceRefused[];
extern const char kReasonNoParameterSets[];

// What the recovery of a source lacked or used, as the source states it (the
// components' "recovered", "recoverymissing" and "reference").
struct RecoveryFacts {
    bool bRecovered = false;
    uint32_t nMissing = 0;    // StreamParser::RecoveryMissing bits
    uint32_t nTaken = 0;      // StreamParser::RecoveryTaken bits
    std::string strReference; // the reference used (a path), "" none
    std::string strChosen;    // the reference the user chose (a path), "" none
};

// The lines of a finished task (joined by newlines; empty when the source was
// not recovered and no chosen reference was refused): the pictures and
// seconds of sound recovered, the reference's file name (and the timing or
// turn of the pictures taken from it), the sound left out,
// a chosen reference refused.
std::string RecoveryNotes(const RecoveryFacts& facts, int64_t nPictures, int64_t nAudioMs);

// The reason of a task whose pictures could not be recovered for want of
// their parameter sets, with the refused reference's line where there is one.
std::string NoParameterSetsReason(const RecoveryFacts& facts);

// The last part of a path, made fit to stand as a reason's argument (no tab,
// line break or list mark).
std::string ReasonFileName(const std::string& strPath);
