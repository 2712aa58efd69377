/*
 * Builds the reasons a conversion gives for streams it left out, and later turns them into text
 * for the user. CarriageReason and OtherTracksReason return untranslated lines, a key and its
 * arguments parted by tabs, so a reason can be kept apart from any language. TranslateReason
 * splits a reason into lines; TranslateReasonLine looks up the key, joins the lists among the
 * arguments and puts them in place of the marks.
 */
#include "app/CarriageReason.h"

#include <vector>

#include "app/LangString.h"
#include "app/TextConvert.h"
#include "convertor/StreamConvNames.h"

using namespace Kavro::StreamConvertor;

// These texts are also the lookup keys for GetLangString, so a changed wording needs the same
// change in the language data. The marks are numbered in the order in which the arguments are
// appended.
const char kReasonVideoNotCarried[] = "%1 video cannot be written to %2; choose %3.";
const char kReasonNeedsVideo[] =
    "The source has no video; this format needs video. For sound alone choose %1.";
const char kReasonVideoLost[] =
    "The source's video could not be carried: none of its pictures could be decoded.";
const char kReasonAudioCodingLeftOut[] =
    "The audio coding of the source cannot be converted: it was left out.";
const char kReasonOtherVideoTracks[] =
    "The source holds %1 more video track(s): only one was converted.";
const char kReasonOtherAudioTracks[] =
    "The source holds %1 more sound track(s): only one was converted.";
const char kReasonOtherTracks[] =
    "The source holds %1 more video and %2 more sound track(s): only one of each kind was "
    "converted.";

namespace {

std::string Upper(const char* sz)
{
    std::string s(sz);
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

// The offered formats that pass the test, as one '|'-separated argument.
template <typename Test>
std::string FormatList(Test test)
{
    std::string strList;
    int nCount = 0;
    const char* const* formats = OfferedFormats(&nCount);
    for (int i = 0; i < nCount; ++i) {
        if (!test(formats[i]))
            continue;
        // The separator goes in only between names, since JoinList would take a leading or closing
        // one as an empty item.
        if (!strList.empty())
            strList += '|';
        strList += Upper(formats[i]);
    }
    return strList;
}

std::wstring Wide(const std::string& s)
{
    CNarrowToWide wide(s.c_str(), 65001);
    return wide.Get() ? std::wstring(wide.Get()) : std::wstring();
}

std::wstring Translate(const std::string& strKey)
{
    std::wstring key = Wide(strKey);
    return key.empty() ? key : std::wstring(GetLangString(key.c_str()));
}

std::wstring Substitute(std::wstring strText, const std::vector<std::wstring>& args)
{
    // From the highest number down, so that %1 never eats a "%10".
    for (size_t i = args.size(); i > 0; --i) {
        std::wstring strMark = L"%" + std::to_wstring(i);
        // The search goes on behind the inserted text, so an argument that holds its own mark
        // cannot loop for ever.
        for (size_t nAt = strText.find(strMark); nAt != std::wstring::npos;
             nAt = strText.find(strMark, nAt + args[i - 1].size()))
            strText.replace(nAt, strMark.size(), args[i - 1]);
    }
    return strText;
}

// "A", "A or B", "A, B or C" in the interface language.
std::wstring JoinList(const std::string& strList)
{
    std::vector<std::wstring> items;
    size_t nStart = 0;
    // An argument without '|', such as a codec name or a count, yields one item and comes back
    // unchanged; an empty one yields one empty item.
    while (nStart <= strList.size()) {
        size_t nEnd = strList.find('|', nStart);
        if (nEnd == std::string::npos)
            nEnd = strList.size();
        items.push_back(Wide(strList.substr(nStart, nEnd - nStart)));
        nStart = nEnd + 1;
    }
    std::wstring strText = items.empty() ? std::wstring() : items[0];
    // The text so far becomes %1 of the next step: for "A|B|C" the first step gives "A, B" and the
    // last, using the other pattern, "A, B or C".
    for (size_t i = 1; i < items.size(); ++i)
        strText = Substitute(Translate(i + 1 == items.size() ? "%1 or %2" : "%1, %2"),
                             {strText, items[i]});
    return strText;
}

} // namespace

std::string CarriageReason(const char* szFormat, int64_t nLeftOut, int64_t nVideoCodec)
{
    if (!szFormat)
        return std::string();
    // This case comes first because it can name formats that would help. A known codec that the
    // chosen format does carry falls through to kReasonVideoLost below.
    if ((nLeftOut & 1) && nVideoCodec > 0 && !FormatCarriesVideo(szFormat, int(nVideoCodec))) {
        const char* szCodec = VideoCodecName(int(nVideoCodec));
        std::string strList =
            FormatList([&](const char* f) { return FormatCarriesVideo(f, int(nVideoCodec)); });
        // Without a codec name or a format to suggest, the sentence would have a gap, so no reason
        // is given.
        if (!szCodec || strList.empty())
            return std::string();
        return std::string(kReasonVideoNotCarried) + '\t' + szCodec + '\t' + Upper(szFormat) +
               '\t' + strList;
    }
    // Video left out says the source has some, of a codec known or not:
    // its loss is the reason, never a want of video.
    const bool bNoVideo = (nLeftOut & 1) == 0 && nVideoCodec == 0;
    // No other format would take sound that nothing decodes.
    if ((nLeftOut & 6) == 6 && bNoVideo)
        return kReasonAudioCodingLeftOut;
    // Sound was left out, but its coding is not the obstacle: the format does not take sound by
    // itself, so the formats that do are listed.
    if ((nLeftOut & 2) && bNoVideo && !FormatTakesAudioAlone(szFormat)) {
        std::string strList = FormatList(FormatTakesAudioAlone);
        return std::string(kReasonNeedsVideo) + '\t' + strList;
    }
    if (nLeftOut & 1)
        return kReasonVideoLost;
    return std::string();
}

std::string OtherTracksReason(int64_t nVideo, int64_t nAudio)
{
    // Two video tracks and one sound track give the shared key followed by 2 and 1; with one kind
    // alone, that kind's own key is used.
    if (nVideo > 0 && nAudio > 0)
        return std::string(kReasonOtherTracks) + '\t' + std::to_string(nVideo) + '\t' +
               std::to_string(nAudio);
    if (nVideo > 0)
        return std::string(kReasonOtherVideoTracks) + '\t' + std::to_string(nVideo);
    if (nAudio > 0)
        return std::string(kReasonOtherAudioTracks) + '\t' + std::to_string(nAudio);
    return std::string();
}

std::wstring TranslateReasonLine(const std::string& strLine)
{
    size_t nTab = strLine.find('\t');
    // Without a tab nTab is npos, and substr then takes the whole line as the key.
    std::wstring strText = Translate(strLine.substr(0, nTab));
    if (nTab == std::string::npos)
        return strText;
    std::vector<std::wstring> args;
    // Each turn takes the text between two tabs: "key", tab, "X", tab, "A|B" gives the arguments
    // "X" and "A or B", put in for %1 and %2.
    while (nTab != std::string::npos) {
        size_t nNext = strLine.find('\t', nTab + 1);
        args.push_back(JoinList(strLine.substr(
            nTab + 1, nNext == std::string::npos ? std::string::npos : nNext - nTab - 1)));
        nTab = nNext;
    }
    return Substitute(strText, args);
}

std::wstring TranslateReason(const std::string& strReason)
{
    // Each line is a language key of its own, with its arguments after tabs.
    std::wstring strText;
    size_t nStart = 0;
    while (nStart < strReason.size()) {
        size_t nEnd = strReason.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = strReason.size();
        std::wstring strLine = TranslateReasonLine(strReason.substr(nStart, nEnd - nStart));
        if (!strLine.empty()) {
            if (!strText.empty())
                strText += L"\n";
            strText += strLine;
        }
        // Steps over the newline; after the last line this passes the end of the text and stops
        // the loop.
        nStart = nEnd + 1;
    }
    return strText;
}
