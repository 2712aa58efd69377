// Facades of the camera scene diagrams (horizontal field of view, the two
// vertical scenes and the simulation) and the vertical scenes' event interfaces.
#pragma once
#include "ui/ZBStyles.h"
#include "ui/ZBWinTypes.h"

// Lets a vertical scene report distance, ratio, tilt and angle changes as plain values. Unhandled
// notifications fall into empty bodies, and the protected destructor keeps ownership of the sink
// with whoever made it.
class IZBVerticalSceneEvent {
public:
    virtual void OnDistanceChanged(int, double) {}
    virtual void OnRatioChanged(double, double, double, double) {}
    virtual void OnTiltChanged(double, double) {}
    virtual void OnAngleChanged(double) {}

protected:
    ~IZBVerticalSceneEvent() = default;
};

// Repeats the signatures of IZBVerticalSceneEvent but is unrelated to it by inheritance, so a sink
// for one scene can't be passed to the other. A class deriving from both overrides each shared
// signature once for the two bases.
class IZBVerticalSceneCEvent {
public:
    virtual void OnDistanceChanged(int, double) {}
    virtual void OnRatioChanged(double, double, double, double) {}
    virtual void OnTiltChanged(double, double) {}
    virtual void OnAngleChanged(double) {}

protected:
    ~IZBVerticalSceneCEvent() = default;
};

// Holds no event sink, so data only flows inwards through ChangeAngle and ChangeDis. Create and
// SetSkin answer 1 even in these defaults, which means a result of 1 doesn't prove that a widget
// was built.
class CZBHorizontalScene {
public:
    CZBHorizontalScene() {}
    virtual ~CZBHorizontalScene() {}

    virtual int Create(const wchar_t*, unsigned long, const RECT&, void*, unsigned int)
    {
        return 1;
    }
    virtual void SetCursor() {}
    virtual int SetSkin(ImageHorizontalStyle*) { return 1; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    virtual void ChangeAngle(double) {}
    virtual void ChangeDis(double, double, double, double, int) {}
};

// Pairs the inward setters with an optional sink for changes going outwards. As the sink defaults
// to null, an implementation must check it before each notification.
class CZBVerticalScene {
public:
    explicit CZBVerticalScene(IZBVerticalSceneEvent* pEvent = nullptr) : m_pEvent(pEvent) {}
    virtual ~CZBVerticalScene() {}

    virtual int Create(const wchar_t*, unsigned long, const RECT&, void*, unsigned int)
    {
        return 1;
    }
    virtual void SetCursor() {}
    virtual int SetSkin(ImageVericalStyle*) { return 1; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    virtual void SetObjectDW(int, int) {}
    virtual void SetRealXY(int, int) {}
    virtual void SetVirtualHeight(double) {}
    virtual void SetRes(int, int) {}

    IZBVerticalSceneEvent* GetEvent() const { return m_pEvent; }

protected:
    // Not owned: it has to outlive the notifications sent through it.
    IZBVerticalSceneEvent* m_pEvent;
};

// Has the same surface as CZBVerticalScene plus SetParam, yet shares no base with it. A change to
// the common methods therefore has to be made in both classes to keep them alike.
class CZBVerticalSceneC {
public:
    explicit CZBVerticalSceneC(IZBVerticalSceneCEvent* pEvent = nullptr) : m_pEvent(pEvent) {}
    virtual ~CZBVerticalSceneC() {}

    virtual int Create(const wchar_t*, unsigned long, const RECT&, void*, unsigned int)
    {
        return 1;
    }
    virtual void SetCursor() {}
    virtual int SetSkin(ImageVericalStyle*) { return 1; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    virtual void SetObjectDW(int, int) {}
    virtual void SetRealXY(int, int) {}
    virtual void SetVirtualHeight(double) {}
    virtual void SetRes(int, int) {}
    virtual void SetParam(double, double, double) {}

    IZBVerticalSceneCEvent* GetEvent() const { return m_pEvent; }

protected:
    IZBVerticalSceneCEvent* m_pEvent;
};

// Like the horizontal scene it has no way to call back; ChangeScale is the one setter specific to
// it.
class CZBSimulationScene {
public:
    CZBSimulationScene() {}
    virtual ~CZBSimulationScene() {}

    virtual int Create(const wchar_t*, unsigned long, const RECT&, void*, unsigned int)
    {
        return 1;
    }
    virtual void SetCursor() {}
    virtual int SetSkin(ImageSimulationlStyle*) { return 1; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    virtual void ChangeScale(double, double, double, double) {}
};
