/*
 * Converts the dates, picture turns and language codes that MP4, Matroska and ASF state into the
 * units of SourceInfo. The three date functions move a container's clock to 1970 and share
 * SecondsToUs, which decides the range that is kept. The three language functions end in the same
 * three-letter form: packed MP4 codes and three-letter BCP 47 tags go through NormaliseLanguage,
 * two-letter tags through a table. Values that can't be expressed come back as 0, -1 or an empty
 * string with false, so a reader need not know why one was refused. Nothing here keeps state
 * between calls.
 */
#include "FileAnalzyer/StatedInfo.h"

#include <cstring>

namespace Kavro {
namespace StreamParser {

namespace {

const int64_t kUsPerSecond = 1000000;
// Seconds from 1904-01-01, 2001-01-01 and 1601-01-01 to 1970-01-01.
const uint64_t kMp4Epoch = 2082844800u;
const int64_t kMkvEpoch = 978307200;
const uint64_t kAsfEpoch = 11644473600ull;
// Dates past 9999 are damage, not a recording's.
const int64_t kLatestSecond = 253402300799;

// Joins whole seconds since 1970 and the microseconds within that second. The range check also
// keeps the product within 64 bits: the latest second times 1000000 is about 2.5e17.
int64_t SecondsToUs(int64_t nSeconds, int64_t nUs)
{
    // 0 is the mark for "unknown", so the first instant of 1970 itself can't be told from it; 0 s
    // with 1 us is still a date and gives 1.
    if (nSeconds < 0 || nSeconds > kLatestSecond || (nSeconds == 0 && nUs <= 0))
        return 0;
    return nSeconds * kUsPerSecond + nUs;
}

// ISO 639-2 bibliographic codes and their terminology forms.
const char kBibliographic[][2][4] = {
    {"alb", "sqi"}, {"arm", "hye"}, {"baq", "eus"}, {"bur", "mya"}, {"chi", "zho"},
    {"cze", "ces"}, {"dut", "nld"}, {"fre", "fra"}, {"geo", "kat"}, {"ger", "deu"},
    {"gre", "ell"}, {"ice", "isl"}, {"mac", "mkd"}, {"mao", "mri"}, {"may", "msa"},
    {"per", "fas"}, {"rum", "ron"}, {"slo", "slk"}, {"tib", "bod"}, {"wel", "cym"},
};

// ISO 639-1 codes and their ISO 639-2/T forms.
const char kTwoLetter[][2][4] = {
    {"aa", "aar"}, {"ab", "abk"}, {"af", "afr"}, {"ak", "aka"}, {"am", "amh"}, {"an", "arg"},
    {"ar", "ara"}, {"as", "asm"}, {"av", "ava"}, {"ay", "aym"}, {"az", "aze"}, {"ba", "bak"},
    {"be", "bel"}, {"bg", "bul"}, {"bi", "bis"}, {"bm", "bam"}, {"bn", "ben"}, {"bo", "bod"},
    {"br", "bre"}, {"bs", "bos"}, {"ca", "cat"}, {"ce", "che"}, {"ch", "cha"}, {"co", "cos"},
    {"cr", "cre"}, {"cs", "ces"}, {"cu", "chu"}, {"cv", "chv"}, {"cy", "cym"}, {"da", "dan"},
    {"de", "deu"}, {"dv", "div"}, {"dz", "dzo"}, {"ee", "ewe"}, {"el", "ell"}, {"en", "eng"},
    {"eo", "epo"}, {"es", "spa"}, {"et", "est"}, {"eu", "eus"}, {"fa", "fas"}, {"ff", "ful"},
    {"fi", "fin"}, {"fj", "fij"}, {"fo", "fao"}, {"fr", "fra"}, {"fy", "fry"}, {"ga", "gle"},
    {"gd", "gla"}, {"gl", "glg"}, {"gn", "grn"}, {"gu", "guj"}, {"gv", "glv"}, {"ha", "hau"},
    {"he", "heb"}, {"hi", "hin"}, {"ho", "hmo"}, {"hr", "hrv"}, {"ht", "hat"}, {"hu", "hun"},
    {"hy", "hye"}, {"hz", "her"}, {"ia", "ina"}, {"id", "ind"}, {"ie", "ile"}, {"ig", "ibo"},
    {"ii", "iii"}, {"ik", "ipk"}, {"io", "ido"}, {"is", "isl"}, {"it", "ita"}, {"iu", "iku"},
    {"ja", "jpn"}, {"jv", "jav"}, {"ka", "kat"}, {"kg", "kon"}, {"ki", "kik"}, {"kj", "kua"},
    {"kk", "kaz"}, {"kl", "kal"}, {"km", "khm"}, {"kn", "kan"}, {"ko", "kor"}, {"kr", "kau"},
    {"ks", "kas"}, {"ku", "kur"}, {"kv", "kom"}, {"kw", "cor"}, {"ky", "kir"}, {"la", "lat"},
    {"lb", "ltz"}, {"lg", "lug"}, {"li", "lim"}, {"ln", "lin"}, {"lo", "lao"}, {"lt", "lit"},
    {"lu", "lub"}, {"lv", "lav"}, {"mg", "mlg"}, {"mh", "mah"}, {"mi", "mri"}, {"mk", "mkd"},
    {"ml", "mal"}, {"mn", "mon"}, {"mr", "mar"}, {"ms", "msa"}, {"mt", "mlt"}, {"my", "mya"},
    {"na", "nau"}, {"nb", "nob"}, {"nd", "nde"}, {"ne", "nep"}, {"ng", "ndo"}, {"nl", "nld"},
    {"nn", "nno"}, {"no", "nor"}, {"nr", "nbl"}, {"nv", "nav"}, {"ny", "nya"}, {"oc", "oci"},
    {"oj", "oji"}, {"om", "orm"}, {"or", "ori"}, {"os", "oss"}, {"pa", "pan"}, {"pi", "pli"},
    {"pl", "pol"}, {"ps", "pus"}, {"pt", "por"}, {"qu", "que"}, {"rm", "roh"}, {"rn", "run"},
    {"ro", "ron"}, {"ru", "rus"}, {"rw", "kin"}, {"sa", "san"}, {"sc", "srd"}, {"sd", "snd"},
    {"se", "sme"}, {"sg", "sag"}, {"si", "sin"}, {"sk", "slk"}, {"sl", "slv"}, {"sm", "smo"},
    {"sn", "sna"}, {"so", "som"}, {"sq", "sqi"}, {"sr", "srp"}, {"ss", "ssw"}, {"st", "sot"},
    {"su", "sun"}, {"sv", "swe"}, {"sw", "swa"}, {"ta", "tam"}, {"te", "tel"}, {"tg", "tgk"},
    {"th", "tha"}, {"ti", "tir"}, {"tk", "tuk"}, {"tl", "tgl"}, {"tn", "tsn"}, {"to", "ton"},
    {"tr", "tur"}, {"ts", "tso"}, {"tt", "tat"}, {"tw", "twi"}, {"ty", "tah"}, {"ug", "uig"},
    {"uk", "ukr"}, {"ur", "urd"}, {"uz", "uzb"}, {"ve", "ven"}, {"vi", "vie"}, {"vo", "vol"},
    {"wa", "wln"}, {"wo", "wol"}, {"xh", "xho"}, {"yi", "yid"}, {"yo", "yor"}, {"za", "zha"},
    {"zh", "zho"}, {"zu", "zul"},
};

// Touches only A to Z, whatever the locale; other bytes pass unchanged and are left for the caller
// to refuse.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

} // namespace

int64_t Mp4DateToUs(uint64_t nSecondsSince1904)
{
    // Covers the unknown value 0 and also keeps the unsigned subtraction below from wrapping.
    // 2082844801 is the first count that gives a date: 1 second, so 1000000.
    if (nSecondsSince1904 <= kMp4Epoch)
        return 0;
    const uint64_t nSeconds = nSecondsSince1904 - kMp4Epoch;
    // Compared while still unsigned: a huge damaged count would otherwise turn negative or odd in
    // the cast.
    return nSeconds > uint64_t(kLatestSecond) ? 0 : SecondsToUs(int64_t(nSeconds), 0);
}

int64_t MkvDateToUs(int64_t nNsSince2001)
{
    // Floor division: a date before 2001 counts back.
    int64_t nUs = nNsSince2001 / 1000;
    // Division truncates toward zero, so a negative remainder means the quotient is one too high:
    // -1 ns gives 0 and is corrected to -1 us.
    if (nNsSince2001 % 1000 < 0)
        --nUs;
    int64_t nSeconds = nUs / kUsPerSecond;
    int64_t nRest = nUs % kUsPerSecond;
    // The same correction for seconds, so that the rest lies in 0 to 999999. -1 us becomes second
    // -1 with rest 999999, and after adding the epoch 978307199 s and 999999 us.
    if (nRest < 0) {
        --nSeconds;
        nRest += kUsPerSecond;
    }
    return SecondsToUs(nSeconds + kMkvEpoch, nRest);
}

int64_t AsfDateToUs(uint64_t nTicksSince1601)
{
    // Ten million ticks of 100 ns make a second; the remainder divided by 10 gives whole
    // microseconds, so 15 left-over ticks count as 1 us.
    const uint64_t nSeconds = nTicksSince1601 / 10000000u;
    // The first test must come first: only after it can the unsigned difference in the second one
    // not wrap.
    if (nSeconds < kAsfEpoch || nSeconds - kAsfEpoch > uint64_t(kLatestSecond))
        return 0;
    return SecondsToUs(int64_t(nSeconds - kAsfEpoch), int64_t(nTicksSince1601 % 10000000u / 10));
}

// Decodes all nine values and then looks for an exact match among the four plain turns; pMatrix
// must point to at least 36 readable bytes.
int Mp4MatrixRotation(const uint8_t* pMatrix)
{
    if (!pMatrix)
        return -1;
    int32_t an[9];
    for (int i = 0; i < 9; ++i) {
        const uint8_t* p = pMatrix + 4 * i;
        // The bytes are widened to unsigned before shifting, since a high first byte would run
        // into the sign bit of an int. FF FF 00 00 becomes -65536, the -kOne of the table.
        an[i] = int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    }
    // a b u / c d v / x y w: the turn lies in a b c d (16.16); u and v must
    // be 0 and w 1.0 (2.30), else the matrix is a projection, no turn. The
    // translation (x, y) only places a turned picture.
    if (an[2] != 0 || an[5] != 0 || an[8] != 0x40000000)
        return -1;
    const int32_t kOne = 0x10000;
    struct Turn {
        int32_t a, b, c, d;
        int nDegrees;
    } const kTurns[] = {{kOne, 0, 0, kOne, 0},
                        {0, kOne, -kOne, 0, 90},
                        {-kOne, 0, 0, -kOne, 180},
                        {0, -kOne, kOne, 0, 270}};
    // Compared exactly, without tolerance: a turn combined with a scale, or a mirror such as a =
    // -1.0 with d = 1.0, matches no row and ends in -1.
    for (const Turn& t : kTurns)
        if (an[0] == t.a && an[1] == t.b && an[3] == t.c && an[4] == t.d)
            return t.nDegrees;
    return -1;
}

// Accepts only a rectangular projection with no pitch and a yaw of 0 or half a turn, then counts
// the roll in quarter turns. The mirror is reported apart and doesn't change the returned angle.
int MkvProjectionRotation(uint64_t nType, double dYaw, double dPitch, double dRoll, bool* pbMirror)
{
    // Cleared before any check, so that a refused pose never leaves an old value with the caller.
    if (pbMirror)
        *pbMirror = false;
    const bool bBehind = dYaw == 180.0 || dYaw == -180.0;
    // The roll test is written as a negated range so that NaN fails it too; a NaN yaw or pitch is
    // refused by the comparisons with 0. The range also keeps the conversion to int below defined.
    if (nType != 0 || (dYaw != 0.0 && !bBehind) || dPitch != 0.0 ||
        !(dRoll >= -360.0 && dRoll <= 360.0))
        return -1;
    const double dQuarters = dRoll / 90.0;
    const int nQuarters = int(dQuarters);
    // Only whole quarters survive the round trip: 45 degrees is 0.5 quarters, which truncates to 0
    // and is refused.
    if (double(nQuarters) != dQuarters)
        return -1;
    if (pbMirror)
        *pbMirror = bBehind;
    // The roll turns counter-clockwise.
    return (4 - (nQuarters % 4 + 4) % 4) % 4 * 90;
}

bool NormaliseLanguage(const char* pText, size_t nLen, char szOut[4])
{
    // Emptied first, so that each return of false leaves an empty string.
    szOut[0] = 0;
    if (!pText)
        return false;
    // Matroska strings may carry a terminating zero inside their size.
    while (nLen > 0 && pText[nLen - 1] == 0)
        --nLen;
    if (nLen != 3)
        return false;
    char sz[4] = {Lower(pText[0]), Lower(pText[1]), Lower(pText[2]), 0};
    for (int i = 0; i < 3; ++i)
        if (sz[i] < 'a' || sz[i] > 'z')
            return false;
    if (strcmp(sz, "und") == 0)
        return false;
    // No terminology form is itself a bibliographic one in the table, so going on after a match
    // can't replace a code twice.
    for (const auto& pair : kBibliographic)
        if (strcmp(sz, pair[0]) == 0)
            memcpy(sz, pair[1], 4);
    memcpy(szOut, sz, 4);
    return true;
}

// Unpacks three letters of five bits each, where 1 stands for "a". 0x15C7 holds 5, 14 and 7, which
// gives "eng".
bool Mp4PackedLanguage(uint16_t nPacked, char szOut[4])
{
    szOut[0] = 0;
    // From 0x400 on the first letter's field can be non-zero, so lower numbers can't be packed
    // codes.
    if (nPacked < 0x400 || nPacked == 0x7FFF)
        return false;
    const char sz[3] = {char(((nPacked >> 10) & 0x1F) + 0x60), char(((nPacked >> 5) & 0x1F) + 0x60),
                        char((nPacked & 0x1F) + 0x60)};
    // Five bits reach beyond "z" and down to 0; those results are no letters and are refused
    // there, as is "und".
    return NormaliseLanguage(sz, 3, szOut);
}

// Only the primary subtag counts; region and script are ignored. It ends at "-", at a zero byte or
// at nLen, so the text needs no terminator.
bool Bcp47Language(const char* pText, size_t nLen, char szOut[4])
{
    szOut[0] = 0;
    if (!pText)
        return false;
    size_t nPrimary = 0;
    while (nPrimary < nLen && pText[nPrimary] != '-' && pText[nPrimary] != 0)
        ++nPrimary;
    // Three letters are taken as an ISO 639-2 code without looking them up, so "ger-AT" gives
    // "deu" and an unlisted "gsw" stays as it is.
    if (nPrimary == 3)
        return NormaliseLanguage(pText, 3, szOut);
    if (nPrimary != 2)
        return false;
    const char sz[3] = {Lower(pText[0]), Lower(pText[1]), 0};
    for (const auto& pair : kTwoLetter)
        if (strcmp(sz, pair[0]) == 0) {
            // The table already holds terminology forms, so no second conversion is needed; the
            // four bytes include the terminator.
            memcpy(szOut, pair[1], 4);
            return true;
        }
    return false;
}

// Copies field by field because *pTo may already hold stream data found elsewhere; a newly stated
// field has to be added here to be carried over.
void CopyStatedInfo(const SourceInfo& from, SourceInfo* pTo)
{
    if (!pTo)
        return;
    pTo->nRecordedUs = from.nRecordedUs;
    pTo->nRotation = from.nRotation;
    pTo->nMirror = from.nMirror;
    pTo->nDisplayWidth = from.nDisplayWidth;
    pTo->nDisplayHeight = from.nDisplayHeight;
    memcpy(pTo->szVideoLanguage, from.szVideoLanguage, sizeof(pTo->szVideoLanguage));
    memcpy(pTo->szAudioLanguage, from.szAudioLanguage, sizeof(pTo->szAudioLanguage));
}

} // namespace StreamParser
} // namespace Kavro
