// The strip across the top of the main window: logo and title on the left,
// setup, minimise and close buttons on a coloured panel at the right, and the
// hidden About, Help and radio buttons.
#pragma once
#include <memory>

#include "ui/ZBButton.h"
#include "ui/ZBRadioBox.h"
#include "ui/ZBStatic.h"
#include "ui/ZBView.h"

class CMainFrameEventImp;

// One object takes the events of the view, the buttons and the radios, told apart by the control
// ids below.
class CToolBarEventImp : public IZBViewEvent, public IZBButtonEvent, public IZBRadioBoxEvent {
    ZB_DECLARE_MESSAGE_MAP()

public:
    // OnCreate gives these ids to the controls and the message map dispatches on them, so they
    // must stay distinct.
    enum : unsigned int {
        kAboutId = 139,
        kCloseId = 140,
        kMinId = 141,
        kMaxId = 142,
        kHelpId = 143,
        kViewId = 144,
        kRadioAId = 145,
        kRadioBId = 146,
        kRadioCId = 147,
        kConfigId = 1211,
    };

    static std::shared_ptr<CToolBarEventImp>
    CreateInstance(const std::shared_ptr<CMainFrameEventImp>& pMainFrame);

    explicit CToolBarEventImp(const std::shared_ptr<CMainFrameEventImp>& pMainFrame);
    ~CToolBarEventImp() override;

    int OnCreate() override;
    void OnDestroy() override {}
    void OnSize(unsigned int nType, int nWidth, int nHeight) override;
    void OnLButtonDblClk(unsigned int, POINT) override {}
    void RADIO_OnClicked(int nCheck, int nID, POINT pt) override;

    CZBView* GetView() const { return m_pView; }
    // Nonzero enables, zero disables.
    void EnableControls(int bEnable);
    void Retranslate();

    void OnMax() {}
    void OnMin();
    void OnClose();
    void OnAbout();
    void OnHelp();
    void OnConfig();

    // The controls, for inspection.
    CZBButton* GetCloseButton() const { return m_pClose; }
    CZBButton* GetMinButton() const { return m_pMin; }
    CZBButton* GetAboutButton() const { return m_pAbout; }
    CZBButton* GetConfigButton() const { return m_pConfig; }
    CZBButton* GetHelpButton() const { return m_pHelp; }
    // nIndex must be 0, 1 or 2, in the order device config, log, camera model.
    CZBRadioBox* GetRadio(int nIndex) const { return m_pRadio[nIndex]; }
    CZBView* GetColourPanel() const { return m_pPanel; }
    CZBPictureCtrl* GetLogo() const { return m_pLogo; }
    CZBPictureCtrl* GetTitle() const { return m_pTitle; }

private:
    // The view holds a pointer to this object, so a copy would not receive its events and would
    // destroy the same view again.
    CToolBarEventImp(const CToolBarEventImp&) = delete;
    CToolBarEventImp& operator=(const CToolBarEventImp&) = delete;

    void CreateView();

    // Released by the destructor through DestroyZBView; null when it could not be made.
    CZBView* m_pView;
    // Weak, so that the bar does not keep the main frame alive.
    std::weak_ptr<CMainFrameEventImp> m_pMainFrame;
    // This and the control pointers below are null until OnCreate has run, and stay null for a
    // control that could not be made.
    CZBPictureCtrl* m_pLogo;
    CZBPictureCtrl* m_pTitle;
    CZBRadioBox* m_pRadio[3];
    CZBButton* m_pClose;
    CZBButton* m_pMin;
    CZBButton* m_pAbout;
    CZBButton* m_pConfig;
    CZBButton* m_pHelp;
    CZBView* m_pPanel;
};
