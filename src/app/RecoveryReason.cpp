/*
 * Builds the reason lines of a recovered recording from its facts: each line is a fixed English
 * key, followed by its arguments after tabs, and lines are joined by newlines. RecoveryNotes
 * serves finished tasks and NoParameterSetsReason failed ones; both end with the same
 * refused-reference line when it applies.
 */
#include "app/RecoveryReason.h"

#include <cstdio>

#include "StreamAnalzyer/FrameInfo.h"

using namespace Kavro::StreamParser;

// These texts are the language keys themselves, so a changed wording no longer matches its
// translations. Arguments follow in the order of %1, %2.
const char kNoteRecovered[] = "Recovered from a recording cut before its index: %1 pictures and "
                              "%2 seconds of sound.";
const char kNoteRecoveredNoSound[] =
    "Recovered from a recording cut before its index: %1 pictures, no sound.";
const char kNoteReferenceUsed[] =
    "The description of its pictures or sound was taken from the whole recording %1.";
const char kNoteReferenceTiming[] = "The pictures' rate and durations were taken from it.";
const char kNoteReferenceRotation[] = "The turn the pictures are shown at was taken from it.";
const char kNoteRecoverySoundLeftOut[] =
    "The sound's configuration was found neither in the recording nor in a whole recording of "
    "the same camera: the sound was left out.";
const char kNoteReferenceRefused[] =
    "The reference file %1 was not used: it is not a whole recording of the same codec and "
    "picture size.";
const char kReasonNoParameterSets[] =
    "The recording was cut before its index and holds no description of its pictures (their "
    "parameter sets). Put a whole recording of the same camera in its folder, or choose one as "
    "the reference file in New Task.";

namespace {

void AddLine(std::string& strLines, const std::string& strLine)
{
    // The newline goes between lines only, so the result has no empty first or last line.
    if (!strLines.empty())
        strLines += '\n';
    strLines += strLine;
}

std::string RefusedLine(const RecoveryFacts& facts)
{
    // Needs the name as well as the bit, since the line's %1 is the chosen file.
    if (!(facts.nMissing & RECOVERY_REFERENCE_REFUSED) || facts.strChosen.empty())
        return std::string();
    return std::string(kNoteReferenceRefused) + '\t' + ReasonFileName(facts.strChosen);
}

} // namespace

std::string ReasonFileName(const std::string& strPath)
{
    const size_t nSlash = strPath.find_last_of('/');
    // Without a slash the whole string is the name; "/rec/a|b.mp4" gives "a b.mp4".
    std::string strName = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    // A tab or line break would start another argument or line, '|' would be
    // read as a list of names.
    for (char& c : strName)
        if (c == '\t' || c == '\n' || c == '\r' || c == '|')
            c = ' ';
    return strName;
}

std::string RecoveryNotes(const RecoveryFacts& facts, int64_t nPictures, int64_t nAudioMs)
{
    std::string strLines;
    if (facts.bRecovered) {
        if (nAudioMs > 0) {
            char szSeconds[32];
            // 250 pictures and 61500 ms of sound give the key, a tab, "250", a tab and "61.5".
            std::snprintf(szSeconds, sizeof szSeconds, "%.1f", double(nAudioMs) / 1000.0);
            AddLine(strLines, std::string(kNoteRecovered) + '\t' + std::to_string(nPictures) +
                                  '\t' + szSeconds);
        } else {
            AddLine(strLines,
                    std::string(kNoteRecoveredNoSound) + '\t' + std::to_string(nPictures));
        }
        // The timing and rotation lines say "it" for the recording named here, so they are added
        // only after this line.
        if (!facts.strReference.empty()) {
            AddLine(strLines,
                    std::string(kNoteReferenceUsed) + '\t' + ReasonFileName(facts.strReference));
            if (facts.nTaken & RECOVERY_TOOK_TIMING)
                AddLine(strLines, kNoteReferenceTiming);
            if (facts.nTaken & RECOVERY_TOOK_ROTATION)
                AddLine(strLines, kNoteReferenceRotation);
        }
        if (facts.nMissing & RECOVERY_MISSING_SOUND_CONFIG)
            AddLine(strLines, kNoteRecoverySoundLeftOut);
    }
    // Outside the recovered branch: a refused reference is reported even when nothing was
    // recovered, and is then the only line.
    const std::string strRefused = RefusedLine(facts);
    if (!strRefused.empty())
        AddLine(strLines, strRefused);
    return strLines;
}

std::string NoParameterSetsReason(const RecoveryFacts& facts)
{
    // The failure's main reason comes first and is always present, so unlike RecoveryNotes this
    // never returns an empty string.
    std::string strLines = kReasonNoParameterSets;
    const std::string strRefused = RefusedLine(facts);
    if (!strRefused.empty())
        AddLine(strLines, strRefused);
    return strLines;
}
