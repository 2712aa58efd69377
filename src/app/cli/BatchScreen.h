// What a person sees on standard error. On a terminal: one bar line per
// running task (name, bar, percentage, time left) and one line for the
// batch, redrawn in place at most 10 times a second, each frame written in
// one piece so that nothing flickers; an ended task leaves one permanent line
// above the bars. Elsewhere (a file, a pipe): one plain line per ended task.
// Quiet: only the failed tasks' lines, and no bars.
#pragma once
#include <chrono>
#include <string>
#include <vector>

struct BatchTask;

class BatchScreen {
public:
    BatchScreen(int fd, bool bTerminal, bool bQuiet);

    // The ended task's permanent line (before the next frame on a terminal).
    void TaskEnded(const BatchTask& task);
    // Draws the bars of the running tasks and the batch line; on a terminal
    // only, and at most 10 times a second unless bNow.
    void Draw(const std::vector<const BatchTask*>& running, int nDone, int nFailed, int nTotal,
              bool bNow = false);
    // Takes the bars away and prints the batch's last line.
    void Close(int nDone, int nFailed, int nTotal, bool bInterrupted);

    // One bar line, nWidth columns at most: the name, the bar, the
    // percentage and the time left ("--:--" until it can be told).
    static std::string BarLine(const std::string& strName, int nPercent, double dSecondsLeft,
                               int nWidth);
    // The batch line.
    static std::string BatchLine(int nDone, int nFailed, int nTotal);
    // Text as it may reach a terminal: control characters (C0, DEL, C1) and
    // bytes that are not UTF-8 shown as escapes (\n, \t, \r, \xNN, \u009b), so
    // that a file name cannot move the cursor, recolour or clear the screen.
    static std::string ShownText(const std::string& strText);

private:
    void Write(const std::string& strText);
    int Columns() const;

    int m_fd;
    bool m_bTerminal;
    bool m_bQuiet;
    // Bar lines on the screen below the permanent lines (the cursor stands
    // at the start of the line after them).
    int m_nDrawnLines = 0;
    std::string m_strPending; // permanent lines not written yet
    std::chrono::steady_clock::time_point m_lastDraw;
    bool m_bDrawnOnce = false;
};
