// The title and tool bar across the top of the main window: logo, title,
// minimise, setup and close buttons.
#pragma once
#include <memory>

#include "ui/ZBUI.h"

class CMainFrameEventImp;

class CToolBarEventImp : public IZBViewEvent, public IZBButtonEvent, public IZBRadioBoxEvent {
    ZB_DECLARE_MESSAGE_MAP()

public:
    static std::shared_ptr<CToolBarEventImp>
    CreateInstance(const std::shared_ptr<CMainFrameEventImp>& pMainFrame);

    explicit CToolBarEventImp(const std::shared_ptr<CMainFrameEventImp>& pMainFrame);
    ~CToolBarEventImp() override;
    CToolBarEventImp(const CToolBarEventImp&) = delete;
    CToolBarEventImp& operator=(const CToolBarEventImp&) = delete;

    // Builds the bar view inside the main window.
    int CreateView();
    // The bar view; the main window moves it when it is resized.
    CZBView* GetView() const { return m_pView; }
    void EnableControls(int nEnable);
    void Retranslate();

    int OnCreate() override;
    void OnDestroy() override {}
    void OnSize(unsigned int nType, int nWidth, int nHeight) override;
    void OnLButtonDblClk(unsigned int, POINT) override {}
    void RADIO_OnClicked(int nCheck, int nId, POINT pt) override;

    void OnMin();
    void OnClose();
    void OnAbout();
    void OnHelp();
    void OnConfig();

private:
    CZBView* m_pView;
    std::weak_ptr<CMainFrameEventImp> m_pMainFrame;
};
