// Facade of the split-screen video window, its event interface, and the ten
// preset layouts in the window's layout-string form.
#pragma once
#include "ui/ZBStyles.h"
#include "ui/ZBWinTypes.h"

enum VIDEOWINDOWMODE {
    VIDEOWINDOW_MODE_VIDEO = 0,  // video cells
    VIDEOWINDOW_MODE_LAYOUT = 1, // layout editing
};

// Preset layouts: grid and joined cells of each value are fixed.
// A fixed underlying type: callers may pass any number, which the code checks.
enum DEFAULT_LAYOUT : int {
    LAYOUT_1 = 0,  // 1 x 1
    LAYOUT_4 = 1,  // 2 x 2
    LAYOUT_6 = 2,  // 3 x 3, top-left 2 x 2 joined
    LAYOUT_8 = 3,  // 4 x 4, top-left 3 x 3 joined
    LAYOUT_9 = 4,  // 3 x 3
    LAYOUT_13 = 5, // 4 x 4, centre 2 x 2 joined
    LAYOUT_16 = 6, // 4 x 4
    LAYOUT_20 = 7, // 6 x 6, left and right 3 x 3 of the top rows joined
    LAYOUT_25 = 8, // 5 x 5
    LAYOUT_36 = 9, // 6 x 6
};

enum RENDER_DATA_TYPE : int {
    RENDER_DATA_YUV420 = 0,
    RENDER_DATA_RGB32 = 1,
};

class IZBVideoWindowEvent {
public:
    virtual ~IZBVideoWindowEvent() {}
    virtual void OnLayoutChanged() {}
    virtual void OnBnClickedVideoClose(int, int) {}
    virtual void OnBnClickedVideoSnap(int, int) {}
    virtual void OnBnClickedVideoRecord(int, int, int) {}
    virtual void OnBnClickedVideoProperty(int, int) {}
    virtual void OnFocusWndChanged(int, int) {}
    virtual void OnSubWndExchanged(int, int) {}
    virtual void OnSubWinZoom(int, int, int) {}
    virtual void OnSubWinOccupyRoom(int, int, int) {}
    virtual void OnSubWinBoundChanged(int) {}
    virtual void VideoWidow_OnLButtonDown(int, int, POINT&) {}
    virtual void VideoWidow_OnLButtonUp(int, int, POINT&) {}
};

class CZBVideoWindow {
public:
    explicit CZBVideoWindow(IZBVideoWindowEvent* pEvent) : m_pEvent(pEvent) {}
    virtual ~CZBVideoWindow() {}

    virtual int Create(const wchar_t*, RECT, void*, unsigned int) { return 0; }
    virtual int SetSkin(ImageVideoWindowStyle*) { return 0; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    virtual void* GetLayoutOverView(int, int, unsigned long, unsigned long) { return nullptr; }
    virtual int GetLayoutOverView(void*, int, int, unsigned long, unsigned long) { return 0; }
    virtual VIDEOWINDOWMODE GetVideoWindowMode() { return VIDEOWINDOW_MODE_VIDEO; }
    virtual int SetRows(int) { return 0; }
    virtual int SetColumns(int) { return 0; }
    virtual void SetSubWinProportion(int, int) {}
    virtual int SetLayout(const char*) { return 0; }
    virtual int GetLayout(char*, int) { return 0; }
    virtual int SetDefaultLayout(DEFAULT_LAYOUT) { return 0; }
    virtual void* GetSubWinHandle(int) { return nullptr; }
    virtual int GetCurrentSubWinIndex() { return -1; }
    virtual int GetSubWinID(int) { return -1; }
    virtual int GetSubWinIndexFromID(int) { return -1; }
    virtual int GetCurrentSubWinCount() { return 0; }
    virtual void SetSubWinVideo(int, int) {}
    virtual void SetSubWinVideoByID(int, int) {}
    virtual void SetDragMode(int) {}
    virtual void SetFrameZoomMode(int) {}
    virtual int IsEnableFrameZoom() { return 0; }
    virtual void SetDrawOSDHandle(int, void*) {}
    virtual void GetFrameOSDRect(RECT&) {}
    virtual void SetDragSubWinCursor(unsigned int, unsigned int) {}
    virtual void SetSubWinCtrlsVisible(int) {}
    virtual void SetSubWinRecordState(int, int) {}
    virtual void EableSubWinExchange(int) {}
    virtual void ResetSubWinSizeToMin(int) {}
    virtual void ResetSubWinSizeToMinByID(int) {}
    virtual int SetFocusSubWin(int) { return 0; }
    virtual void SetActiveCheckMode(int) {}
    virtual void SetParent(void*) {}
    virtual void SetUpdatesEnabled(int, bool) {}
    virtual void SetFocus(int) {}
    virtual int RenderSubWin(int, unsigned char*, RENDER_DATA_TYPE, int, int) { return 0; }

    // The preset layout string, or null for a value outside 0 to 9.
    static const char* GetDefaultLayout(DEFAULT_LAYOUT layout);

    IZBVideoWindowEvent* GetEvent() const { return m_pEvent; }

protected:
    IZBVideoWindowEvent* m_pEvent;
};
