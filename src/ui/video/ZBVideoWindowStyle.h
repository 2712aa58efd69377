// Skin record of the split-screen video window: background image, the images
// of the cell buttons, their size, the six colours and the divider widths
// (texts, counted from 0 in declaration order), then the largest zoom size.
#pragma once
#include <string>

struct ImageVideoWindowStyle {
    std::wstring strBackImage;       // 0
    std::wstring strCloseNormal;     // 1
    std::wstring strCloseHover;      // 2
    std::wstring strCloseDown;       // 3
    std::wstring strSnapNormal;      // 4
    std::wstring strSnapHover;       // 5
    std::wstring strSnapDown;        // 6
    std::wstring strPropertyNormal;  // 7
    std::wstring strPropertyDown;    // 8
    std::wstring strPropertyHover;   // 9
    std::wstring strRecordChecked;   // 10
    std::wstring strRecordUnchecked; // 11
    std::wstring strButtonSize;      // 12, "w,h"
    std::wstring strBackColor;       // 13, colours "RRGGBB" from here
    std::wstring strDividerColor;    // 14
    std::wstring strDividerHotColor; // 15
    std::wstring strMergedColor;     // 16
    std::wstring strMergedHotColor;  // 17
    std::wstring strFocusColor;      // 18
    std::wstring strSolidWidth;      // 19, decimal
    std::wstring strDashedWidth;     // 20, decimal
    int nMaxZoomWidth = 0;
    int nMaxZoomHeight = 0;
};
