// Skin records that the application fills field by field and hands to a
// control's SetSkin, which copies what it needs. Every text is wide; image
// names are file names under the skin folder, rectangles "x,y,w,h", sizes
// "w,h" and colours "RRGGBB".
#pragma once
#include <cstdint>
#include <string>

// Skin of the dialog and the main window (frame pieces, caption buttons, title, size).
struct DialogStyle {
    std::wstring strFrameImage;
    std::wstring strBackImage;
    std::wstring strBackMode;
    std::wstring strBackColor;
    std::wstring strTopLeftRect;
    std::wstring strTopLeftMode;
    std::wstring strTopRect;
    std::wstring strTopMode;
    std::wstring strTopRightRect;
    std::wstring strTopRightMode;
    std::wstring strLeftTopRect;
    std::wstring strLeftTopMode;
    std::wstring strLeftMidRect;
    std::wstring strLeftMidMode;
    std::wstring strLeftBottomRect;
    std::wstring strLeftBottomMode;
    std::wstring strBottomLeftRect;
    std::wstring strBottomLeftMode;
    std::wstring strBottomRect;
    std::wstring strBottomMode;
    std::wstring strBottomRightRect;
    std::wstring strBottomRightMode;
    std::wstring strRightBottomRect;
    std::wstring strRightBottomMode;
    std::wstring strRightMidRect;
    std::wstring strRightMidMode;
    std::wstring strRightTopRect;
    std::wstring strRightTopMode;
    std::wstring strCustomNormalRect;
    std::wstring strCustomHoverRect;
    std::wstring strCustomDownRect;
    std::wstring strMinNormalRect;
    std::wstring strMinHoverRect;
    std::wstring strMinDownRect;
    std::wstring strMaxNormalRect;
    std::wstring strMaxHoverRect;
    std::wstring strMaxDownRect;
    std::wstring strCloseNormalRect;
    std::wstring strCloseHoverRect;
    std::wstring strCloseDownRect;
    std::wstring strCaptionSpare;
    std::wstring strCustomButtonRect;
    std::wstring strMinButtonRect;
    std::wstring strMaxButtonRect;
    std::wstring strCloseButtonRect;
    std::wstring strFontName;
    std::wstring strFontSize;
    std::wstring strFontWeight;
    std::wstring strTitleColor;
    std::wstring strSubColor;
    std::wstring strSpare1;
    std::wstring strSpare2;
    std::wstring strSpare3;
    std::wstring strTitleAlign;
    std::wstring strTitleRect;
    bool bSpare = false; // set by whoever fills the record
    std::wstring strSpareRect;
    std::wstring strCornerSize;
    std::wstring strWindowSize;
    std::wstring strCloseNormalImage;
    std::wstring strCloseHoverImage;
    std::wstring strCloseDownImage;
    std::wstring strMinNormalImage;
    std::wstring strMinHoverImage;
    std::wstring strMinDownImage;
    std::wstring strMaxNormalImage;
    std::wstring strMaxHoverImage;
    std::wstring strMaxDownImage;
    std::wstring strCustomNormalImage;
    std::wstring strCustomHoverImage;
    std::wstring strCustomDownImage;
};

// Pictures of an image button: normal, hover, pressed, disabled and four spares.
struct ImageButtonStyle {
    std::wstring strNormalImage;
    std::wstring strHoverImage;
    std::wstring strPressedImage;
    std::wstring strDisabledImage;
    std::wstring strExtra1;
    std::wstring strExtra2;
    std::wstring strExtra3;
    std::wstring strExtra4;
};

// Pictures of a check box, checked and unchecked in each state.
struct ImageCheckBox {
    std::wstring strCheckedNormal;
    std::wstring strCheckedHover;
    std::wstring strCheckedPressed;
    std::wstring strUncheckedNormal;
    std::wstring strUncheckedHover;
    std::wstring strUncheckedPressed;
    std::wstring strCheckedDisabled;
    std::wstring strUncheckedDisabled;
};

// Pictures of a radio box, in the order of ImageCheckBox.
struct ImageRadioBox {
    std::wstring strCheckedNormal;
    std::wstring strCheckedHover;
    std::wstring strCheckedPressed;
    std::wstring strUncheckedNormal;
    std::wstring strUncheckedHover;
    std::wstring strUncheckedPressed;
    std::wstring strCheckedDisabled;
    std::wstring strUncheckedDisabled;
};

// Picture of a combo box, its seven source rectangles and their modes.
struct ImageComboBoxStyle {
    std::wstring strComboImage;
    std::wstring strNormalRect;
    std::wstring strHoverRect;
    std::wstring strPopupDownRect;
    std::wstring strPopupUpRect;
    std::wstring strDisabledRect;
    std::wstring strExtraRect1;
    std::wstring strExtraRect2;
    std::wstring strPartMode1;
    std::wstring strPartMode2;
    std::wstring strPartMode3;
    std::wstring strPartMode4;
    std::wstring strPartMode5;
    std::wstring strPartMode6;
    std::wstring strPartMode7;
};

// Skin of the list control: an image, twenty slices with their modes, row
// colours, and the header and row heights.
struct ListCtrlStyle {
    std::wstring strImage;
    std::wstring strRect1;
    std::wstring strRect2;
    std::wstring strRect3;
    std::wstring strRect4;
    std::wstring strRect5;
    std::wstring strRect6;
    std::wstring strRect7;
    std::wstring strRect8;
    std::wstring strRect9;
    std::wstring strRect10;
    std::wstring strRect11;
    std::wstring strRect12;
    std::wstring strRect13;
    std::wstring strRect14;
    std::wstring strRect15;
    std::wstring strRect16;
    std::wstring strRect17;
    std::wstring strRect18;
    std::wstring strRect19;
    std::wstring strRect20;
    std::wstring strMode1;
    std::wstring strMode2;
    std::wstring strMode3;
    std::wstring strMode4;
    std::wstring strMode5;
    std::wstring strMode6;
    std::wstring strMode7;
    std::wstring strMode8;
    std::wstring strMode9;
    std::wstring strMode10;
    std::wstring strMode11;
    std::wstring strMode12;
    std::wstring strMode13;
    std::wstring strMode14;
    std::wstring strMode15;
    std::wstring strMode16;
    std::wstring strMode17;
    std::wstring strMode18;
    std::wstring strMode19;
    std::wstring strMode20;
    std::wstring strEvenRowColor;
    std::wstring strOddRowColor;
    std::wstring strColor3;
    std::wstring strColor4;
    std::wstring strColor5;
    // Zero until the filler sets them, so a forgotten field reads as 0, not garbage.
    int32_t nSpare1 = 0;
    int32_t nSpare2 = 0;
    int32_t nHeaderHeight = 0;
    int32_t nRowHeight = 0;
};

// Pictures of a progress bar: chunk, background and two masks.
struct ImageProgressCtrlStyle {
    std::wstring strProgressChunk;
    std::wstring strProgressBack;
    std::wstring strProgressMaskLeft;
    std::wstring strProgressMaskRight;
};

// Records whose fields belong to the controls that read them.
struct ImageSliderStyle;
struct UITreeCtrlStyle;
struct ImageDateTimeStyle;
struct ImageMonthCalStyle;
struct ImageVideoWindowStyle;
struct ImageNumSpinerStyle;
struct UIImagePanelStyle;
struct ImageHorizontalStyle;
struct ImageVericalStyle;
struct ImageSimulationlStyle;
