// The file and folder chooser behind ZBShowFileDialog; the start folder of the
// next chooser is kept for the process and follows each chosen path.
#pragma once
#include <cstddef>

class QWidget;

class CZBQTFileDialog {
public:
    virtual ~CZBQTFileDialog() {}

    // Non-zero mode chooses a file to open, zero a folder. A chosen path is
    // written with its terminator when it fits nCapacity characters; returns 1
    // then, else 0 with the buffer untouched.
    static int ShowFileDialog(wchar_t* szOut, size_t nCapacity, int nMode, const wchar_t* szFilter,
                              QWidget* pParent);
};
