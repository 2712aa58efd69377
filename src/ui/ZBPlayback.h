// Facades of the playback widgets: the play-progress time line and the play
// control bar (which no widget implements), and their event interfaces.
#pragma once
#include <map>
#include <memory>

#include "ui/ZBStyles.h"
#include "ui/ZBWinTypes.h"

// Declares the operations and callbacks of two playback panels, with bodies that do nothing, so a
// derived class overrides just what it supports. Each panel keeps the owner's event pointer from
// construction and hands it out through GetEvent; calling the owner is left to derived classes.
// The time line also carries a channel map that none of the default bodies touch, while the
// control bar has no state besides its event pointer.
class QWidget;
// A forward declaration is enough even for the shared_ptr map below: shared_ptr fixes its deleter
// when it takes ownership, so destroying the map needs no full definition. Code that creates a
// channel or reads its fields does need it.
struct PlayProgressChannel;
struct PlayProgressLayoutStyle;
struct ImagePlayProgressStyle;

// 0 when the left cut point moved, 1 for any other position change.
enum VIDEOCUT_TYPE {
    VIDEOCUT_LEFT = 0,
    VIDEOCUT_OTHER = 1,
};

enum ControlIdentifier {
    CONTROL_PLAY = 0,
    CONTROL_STOP = 1,
    CONTROL_VOLUME = 2,
    CONTROL_PLAYMODE = 3,
};

enum ControlStatus {
    CONTROL_STATUS_NORMAL = 0,
    CONTROL_STATUS_HOVER = 1,
    CONTROL_STATUS_PRESSED = 2,
    CONTROL_STATUS_DISABLED = 3,
};

class IPlayProgressEvent {
public:
    virtual void OnPositionChanged(unsigned int, int, int, int, VIDEOCUT_TYPE, bool) {}
    virtual void OnSetHighlight(unsigned int, int) {}
    virtual void OnMouseOverChannel(unsigned int, int, POINT, int) {}
    virtual void PPP_OnMouseLeave(unsigned int) {}

protected:
    // Protected and non-virtual, so a panel cannot delete its owner through this interface; the
    // owner's lifetime stays with whoever created it.
    ~IPlayProgressEvent() = default;
};

class CZBPlayProgressPanel {
public:
    explicit CZBPlayProgressPanel(IPlayProgressEvent* pEvent) : m_pEvent(pEvent) {}
    virtual ~CZBPlayProgressPanel() {}

    virtual void AddChannel(const PlayProgressChannel*) {}
    virtual void RemoveAllChannels() {}
    virtual void RemoveChannel(int) {}
    // The default does not look in m_mapChannels: it gives null for every argument.
    virtual const PlayProgressChannel* GetChannel(int) { return nullptr; }
    virtual void SetBackground(const wchar_t*) {}
    // Slots 6, 7, 8, 10, 11 and 30 are not offered by the widget.
    virtual void ReservedOp6(int, int, int, int, int) {}
    virtual void ReservedOp7(int, int, int, int, int) {}
    virtual void ReservedOp8() {}
    virtual void SetZoomLevel(int) {}
    virtual void ReservedOp10(int, int) {}
    virtual void ReservedOp11(int) {}
    virtual void SetRecordTypeFilter(int) {}
    virtual int Create(const wchar_t*, unsigned long, unsigned long, const RECT*, QWidget*, int)
    {
        return 0;
    }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    virtual void SetPosition(int, int) {}
    virtual int GetPosition(int) { return 0; }
    virtual void SetPositionOffset(int, int) {}
    virtual void SetHighlightChannel(int) {}
    virtual void SetSingleChannelMode(int, int) {}
    virtual void ScrollRowsDown() {}
    virtual void ScrollRowsUp() {}
    virtual void SetLayoutStyle(const PlayProgressLayoutStyle*, int) {}
    virtual void SetSkin(const ImagePlayProgressStyle*) {}
    virtual void ShowCommonPosition(int) {}
    virtual void SetCutMode(int) {}
    virtual void ScrollToTime(int) {}
    virtual void SetCutPoint(int, double) {}
    // The number is the method's place in declaration order after the destructor, counting from 1:
    // AddChannel is 1, the two MoveWindow overloads are 15 and 16, SetCutPoint is 29 and this is
    // 30. Inserting or moving a virtual method above shifts the numbers after it.
    virtual void ReservedOp30(int) {}

    IPlayProgressEvent* GetEvent() const { return m_pEvent; }

protected:
    IPlayProgressEvent* m_pEvent;
    // Per-channel data that the widget keeps, ordered by channel id.
    std::map<int, std::shared_ptr<PlayProgressChannel>> m_mapChannels;
};

class IPlayControlEvent {
public:
    virtual void OnControlCommand(ControlIdentifier, ControlStatus) {}
    virtual void OnCBVolumeSlip(int) {}
    virtual void OnCBPlayModeSlip(int) {}

protected:
    ~IPlayControlEvent() = default;
};

// No widget implements it: every operation keeps its default.
class CZBPlayControlPanel {
public:
    explicit CZBPlayControlPanel(IPlayControlEvent* pEvent) : m_pEvent(pEvent) {}
    virtual ~CZBPlayControlPanel() {}

    virtual void SetBackground(const char*) {}
    virtual void SetAnchor(ControlIdentifier, RECT&) {}
    virtual void SetBtnAnchorSkin(ControlIdentifier, ControlStatus, ImageRadioBox) {}
    virtual void SetControlStatus(ControlIdentifier, ControlStatus) {}
    virtual int Create(void*) { return 0; }
    virtual void DoPaint() {}
    virtual void MoveWindow(int, int, int, int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void ShowWindow(int) {}
    virtual void SetThumbPosition(int, ControlIdentifier) {}

    // Not virtual, so a call through this class gives CONTROL_STATUS_NORMAL for any control,
    // whatever was passed to SetControlStatus.
    ControlStatus GetControlStatus(ControlIdentifier) { return CONTROL_STATUS_NORMAL; }
    void SetSlipPosition(ControlIdentifier, float) {}

    IPlayControlEvent* GetEvent() const { return m_pEvent; }

protected:
    IPlayControlEvent* m_pEvent;
};
