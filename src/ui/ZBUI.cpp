#include "ui/ZBUI.h"

#include <new>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>

#include "ui/ZBCustomEvent.h"
#include "ui/ZBLibraryState.h"
#include "ui/ZBSkinValue.h"
#include "ui/qt/ZBQTView.h"
#include "ui/video/ZBQTVideoWindow.h"

void ZBInitialize() {}

void ZBSetApplication(QApplication* pApp) {
    ZBLibraryState::SetApplication(pApp);
    if (pApp) QDir::setCurrent(QCoreApplication::applicationDirPath());
}

std::wstring ZBGetAppDirPath() { return GetAppDirPath(); }

void ZBSetSkinDirectory(const wchar_t* szFolder) { SetSkinDirectory(szFolder); }

void ZBLoadStyleSheet(std::wstring strPath) {
    QString path = WideToQString(strPath.c_str());
    ZBLibraryState::SetStyleSheetPath(path);
    QApplication* app = ZBLibraryState::Application();
    if (!app) return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return;
    app->setStyleSheet(QString::fromUtf8(file.readAll()));
}

// Widgets that later parts of the library provide are not built yet: their
// factories give null, which callers already treat as a failed allocation.
CZBDialog* CreateZBDialog(IZBDialogEvent*, QWidget*, int) { return nullptr; }
CZBDialog* CreateZBMainWindow(IZBDialogEvent*, QWidget*) { return nullptr; }
CZBButton* CreateZBButton(IZBButtonEvent*) { return nullptr; }
CZBFrameWnd* CreateZBFrameWnd(IZBFrameEvent*) { return nullptr; }
CZBChildWnd* CreateZBChildWnd(IZBChildWndEvent*) { return nullptr; }
CZBCheckBox* CreateZBCheckBox(IZBCheckBoxEvent*) { return nullptr; }
CZBRadioBox* CreateZBRadioBox(IZBRadioBoxEvent*) { return nullptr; }
CZBEditCtrl* CreateZBEditCtrl(IZBEditCtrlEvent*) { return nullptr; }
CZBComboBox* CreateZBComboBox(IZBComboBoxEvent*) { return nullptr; }
CZBListBox* CreateZBListBox(IZBListBoxEvent*) { return nullptr; }
CZBGroupBox* CreateZBGroupBox(IZBGroupBoxEvent*) { return nullptr; }
CZBStatic* CreateZBStatic(IZBStaticEvent*) { return nullptr; }
CZBPictureCtrl* CreateZBPictureCtrl(IZBPictureCtrlEvent*) { return nullptr; }
CZBSliderCtrl* CreateZBSliderCtrl(IZBSliderCtrlEvent*) { return nullptr; }
CZBProgressCtrl* CreateZBProgressCtrl(IZBProgressCtrlEvent*) { return nullptr; }
CZBListCtrl* CreateZBListCtrl(IZBListCtrlEvent*) { return nullptr; }
CZBTreeCtrl* CreateZBTreeCtrl(IZBTreeCtrlEvent*) { return nullptr; }
CZBDateTimeCtrl* CreateZBDateTimeCtrl(IZBDateTimeCtrlEvent*, int) { return nullptr; }

CZBView* CreateZBView(IZBViewEvent* pEvent) {
    CZBQTView* view = new (std::nothrow) CZBQTView(pEvent);
    return view;
}

CZBPlayProgressPanel* CreateZBPlayProgressPanel(IPlayProgressEvent*) { return nullptr; }
CZBVideoWindow* CreateZBVideoWindow(int nMode, IZBVideoWindowEvent* pEvent, int nBoundA, int nBoundB) {
    CZBQTVideoWindow* window = new (std::nothrow) CZBQTVideoWindow(nMode, pEvent, nBoundA, nBoundB);
    return window;
}
CZBNumSpiner* CreateZBNumSpiner(IZBNumSpinerEvent*) { return nullptr; }
CZBImagePanel* CreateZBImagePanel(IZBImagePanelEvent*) { return nullptr; }
CZBPictureEx* CreateZBPictureEx(IZBPictureExEvent*) { return nullptr; }
CZBVideoInFocus* CreateZBVideoInFocus() { return nullptr; }
CZBHorizontalScene* CreateZBHorizontalScene() { return nullptr; }
CZBVerticalScene* CreateZBVerticalScene(IZBVerticalSceneEvent*) { return nullptr; }
CZBVerticalSceneC* CreateZBVerticalSceneC(IZBVerticalSceneCEvent*) { return nullptr; }
CZBSimulationScene* CreateZBSimulationScene() { return nullptr; }

// Each facade's destructor is virtual, so deleting the facade part deletes the
// whole widget object it belongs to.
void DestroyZBDialog(CZBDialog* pDlg) { delete pDlg; }
void DestroyZBMainWindow(CZBDialog* pDlg) { delete pDlg; }
void DestroyZBButton(CZBButton* pButton) { delete pButton; }
void DestroyZBPlayProgressPanel(CZBPlayProgressPanel* pPanel) { delete pPanel; }
void DestroyZBVideoWindow(CZBVideoWindow* pWindow) { delete pWindow; }
void DestroyZBNumSpiner(CZBNumSpiner* pSpiner) { delete pSpiner; }
void DestroyZBImagePanel(CZBImagePanel* pPanel) { delete pPanel; }
void DestroyZBPictureEx(CZBPictureEx* pPicture) { delete pPicture; }
void DestroyZBVideoInFocus(CZBVideoInFocus* pCurve) { delete pCurve; }
void DestroyZBHorizontalScene(CZBHorizontalScene* pScene) { delete pScene; }
void DestroyZBVerticalScene(CZBVerticalScene* pScene) { delete pScene; }
void DestroyZBVerticalSceneC(CZBVerticalSceneC* pScene) { delete pScene; }
void DestroyZBSimulationScene(CZBSimulationScene* pScene) { delete pScene; }
void DestroyZBStatic(CZBStatic*) {}
void DestroyZBView(CZBView*) {}

void SendZBMessage(QObject* pReceiver, int nID, void* pParam) {
    if (!pReceiver) return;
    CZBCustomEvent event(ZB_WM_UIMESSAGE, ZB_WM_UIMESSAGE, reinterpret_cast<WPARAM>(pParam), static_cast<uint32_t>(nID));
    QCoreApplication::sendEvent(pReceiver, &event);
}

void PostZBMessage(QObject* pReceiver, int nID, void* pParam) {
    if (!pReceiver || !pReceiver->isWidgetType()) return;
    QCoreApplication::postEvent(pReceiver, new CZBCustomEvent(ZB_WM_UIMESSAGE, ZB_WM_UIMESSAGE,
                                                              reinterpret_cast<WPARAM>(pParam),
                                                              static_cast<uint32_t>(nID)));
}

void ZBUtf8ToLocal8Bit(const char* szUtf8, char* szOut, size_t nCapacity) { Utf8ToLocal8Bit(szUtf8, szOut, nCapacity); }

void ZBGetScreenRect(RECT* pRect) {
    if (!pRect) return;
    *pRect = RECT{0, 0, 0, 0};
    if (!ZBLibraryState::Application()) return;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    *pRect = QRectToRect(screen->geometry());
}
