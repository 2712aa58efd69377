/*
 * Turns the batch's progress into text and writes it to one file descriptor. Off a terminal,
 * TaskEnded writes its line at once; on one it queues the line in m_strPending, and the next Draw
 * or Close puts it above the bars. Draw keeps in m_nDrawnLines how many lines it left, and the
 * next frame moves the cursor up by that number to overwrite them. Anything else printed to the
 * terminal between frames would upset that count.
 */
#include "app/cli/BatchScreen.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "app/cli/BatchTask.h"
#include "app/cli/Utf8Sequence.h"

namespace {

const auto kFrameInterval = std::chrono::milliseconds(100);
const int kBarCells = 24;

// Characters of UTF-8 text (continuation bytes do not count).
int TextColumns(const std::string& strText)
{
    int n = 0;
    for (unsigned char c : strText)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// The text cut to nColumns characters, never inside a character; a cut
// name ends in "...".
std::string FitText(const std::string& strText, int nColumns)
{
    if (nColumns <= 0)
        return std::string();
    if (TextColumns(strText) <= nColumns)
        return strText;
    // With 10 columns, 7 characters are kept and the dots fill the rest; with 3 or fewer the text
    // is cut without dots.
    const int nKeep = nColumns > 3 ? nColumns - 3 : nColumns;
    int n = 0;
    size_t i = 0;
    for (; i < strText.size(); ++i) {
        // The loop stops at the first byte of the character after the last kept one, so the kept
        // character's continuation bytes stay with it.
        if ((static_cast<unsigned char>(strText[i]) & 0xC0) != 0x80) {
            if (n == nKeep)
                break;
            ++n;
        }
    }
    return strText.substr(0, i) + (nColumns > 3 ? "..." : "");
}

std::string Clock(double dSeconds)
{
    // The negated test also catches NaN. Draw passes -1 when the time is unknown, and 359999
    // seconds is 99:59:59, the longest that fits the 8 columns of BarLine.
    if (!(dSeconds >= 0) || dSeconds > 359999)
        return "--:--";
    // Rounding comes before the choice of format, so 3599.6 gives 3600 and prints as 1:00:00, not
    // 60:00.
    const long n = long(dSeconds + 0.5);
    char text[32];
    if (n >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", n / 3600, n / 60 % 60, n % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", n / 60, n % 60);
    return text;
}

} // namespace

BatchScreen::BatchScreen(int fd, bool bTerminal, bool bQuiet)
    : m_fd(fd), m_bTerminal(bTerminal && !bQuiet), m_bQuiet(bQuiet)
{
}

void BatchScreen::Write(const std::string& strText)
{
    size_t nDone = 0;
    while (nDone < strText.size()) {
        // A write may take only part of the text; the loop goes on from the first byte not yet
        // written.
        ssize_t n = ::write(m_fd, strText.data() + nDone, strText.size() - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // nowhere to print: the conversions go on
        nDone += size_t(n);
    }
}

int BatchScreen::Columns() const
{
    winsize size{};
    // A failed call or a width under 20, 0 included, counts as unknown and gives 80.
    if (::ioctl(m_fd, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20)
        return size.ws_col;
    return 80;
}

std::string BatchScreen::BarLine(const std::string& strName, int nPercent, double dSecondsLeft,
                                 int nWidth)
{
    if (nPercent < 0)
        nPercent = 0;
    if (nPercent > 100)
        nPercent = 100;
    // Division rounds down, so the bar is full only at 100: 99 percent fills 99 * 24 / 100 = 23
    // cells.
    const int nFilled = nPercent * kBarCells / 100;
    std::string strBar = "[" + std::string(size_t(nFilled), '#') +
                         std::string(size_t(kBarCells - nFilled), '-') + "]";
    char szTail[64];
    std::snprintf(szTail, sizeof szTail, " %3d%% %8s left", nPercent, Clock(dSecondsLeft).c_str());
    const int nFixed = TextColumns(strBar) + TextColumns(szTail) + 1;
    const int nNameColumns = nWidth - nFixed;
    // The bar, tail and space take 46 columns, so a width of 79 leaves 33 for the name. On a
    // narrow screen the name still gets 8, and the last FitText cuts the end of the line instead.
    std::string strShownName = FitText(strName, nNameColumns < 8 ? 8 : nNameColumns);
    strShownName += std::string(size_t(std::max(0, nNameColumns - TextColumns(strShownName))), ' ');
    return FitText(strShownName + " " + strBar + szTail, nWidth);
}

std::string BatchScreen::BatchLine(int nDone, int nFailed, int nTotal)
{
    return std::to_string(nDone) + " done, " + std::to_string(nFailed) + " failed, " +
           std::to_string(nTotal) + " total";
}

std::string BatchScreen::ShownText(const std::string& strText)
{
    static const char kHex[] = "0123456789abcdef";
    std::string strOut;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(strText.data());
    for (size_t i = 0, n = strText.size(); i < n;) {
        const unsigned char c = p[i];
        const size_t nLength = Utf8Length(p + i, n - i);
        if (c == '\n' || c == '\t' || c == '\r') {
            strOut += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
        } else if (nLength == 0 || c < 0x20 || c == 0x7F) {
            strOut += "\\x";
            strOut += kHex[c >> 4];
            strOut += kHex[c & 15];
        } else if (nLength == 2 && c == 0xC2 && p[i + 1] < 0xA0) {
            // C1 controls: some terminals take U+009B as the start of a command.
            strOut += "\\u00";
            strOut += kHex[p[i + 1] >> 4];
            strOut += kHex[p[i + 1] & 15];
        } else {
            strOut.append(strText, i, nLength);
        }
        // An invalid byte advances by one only, so the byte after it is examined afresh.
        i += nLength ? nLength : 1;
    }
    return strOut;
}

void BatchScreen::TaskEnded(const BatchTask& task)
{
    if (m_bQuiet && !task.Failed())
        return;
    // The newline is added after the escaping, so each queued line holds exactly one; Draw's
    // search for it relies on that.
    const std::string strLine = ShownText(task.strName + ": " + EndWords(task)) + "\n";
    if (m_bTerminal)
        m_strPending += strLine;
    else
        Write(strLine);
}

void BatchScreen::Draw(const std::vector<const BatchTask*>& running, int nDone, int nFailed,
                       int nTotal, bool bNow)
{
    if (!m_bTerminal)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The first frame is let through because m_lastDraw holds no draw time yet.
    if (!bNow && m_bDrawnOnce && now - m_lastDraw < kFrameInterval)
        return;
    m_lastDraw = now;
    m_bDrawnOnce = true;
    const int nWidth = Columns() - 1; // the last column would wrap on some terminals
    std::string strFrame;
    // Back to the first bar line; the frame is written over the old one.
    if (m_nDrawnLines > 0)
        strFrame += "\r\033[" + std::to_string(m_nDrawnLines) + "A";
    strFrame += "\r";
    // Ended tasks' lines stay above the bars.
    size_t nAt = 0;
    while (nAt < m_strPending.size()) {
        size_t nEnd = m_strPending.find('\n', nAt);
        // The erase to the end of the line removes what a longer bar line left there.
        strFrame += m_strPending.substr(nAt, nEnd - nAt) + "\033[K\n";
        nAt = nEnd + 1;
    }
    m_strPending.clear();
    int nLines = 0;
    for (const BatchTask* pTask : running) {
        const double dElapsed = std::chrono::duration<double>(now - pTask->started).count();
        // Assumes a steady pace: 30 seconds spent at 25 percent gives 30 * 75 / 25 = 90 seconds
        // left. At 0 the division is impossible, so -1 stands for unknown.
        const double dLeft = pTask->nPercent > 0 && pTask->nPercent < 100
                                 ? dElapsed * (100 - pTask->nPercent) / pTask->nPercent
                                 : -1;
        // The name is escaped before BarLine measures it, as an escape takes more columns than the
        // byte it replaces.
        strFrame += BarLine(ShownText(pTask->strName), pTask->nPercent, dLeft, nWidth) + "\033[K\n";
        ++nLines;
    }
    strFrame += FitText(BatchLine(nDone, nFailed, nTotal), nWidth) + "\033[K\n";
    ++nLines;
    // What the last frame had below this one goes.
    strFrame += "\033[J";
    m_nDrawnLines = nLines;
    Write(strFrame);
}

void BatchScreen::Close(int nDone, int nFailed, int nTotal, bool bInterrupted)
{
    const std::string strLast =
        BatchLine(nDone, nFailed, nTotal) + (bInterrupted ? ", interrupted" : "") + "\n";
    if (!m_bTerminal) {
        if (!m_bQuiet)
            Write(strLast);
        return;
    }
    std::string strFrame;
    if (m_nDrawnLines > 0)
        strFrame += "\r\033[" + std::to_string(m_nDrawnLines) + "A";
    // The bars are erased first, so the queued lines need no erasing of their own. They are
    // written here because no later frame may come to show them.
    strFrame += "\r\033[J" + m_strPending + strLast;
    m_strPending.clear();
    // With the count at zero, a later Draw would start below the last line and not overwrite it.
    m_nDrawnLines = 0;
    Write(strFrame);
}
