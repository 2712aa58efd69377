/*
 * Binds the plain function interface to the Qt widgets: a factory constructs the concrete widget
 * and returns it as its facade type, and most destroy functions delete it through that facade.
 * ZBLibraryState holds the application object and style sheet path that the start-up functions
 * store and later calls read back, so ZBSetApplication has to run before a style sheet or a screen
 * rectangle can take effect. Messages travel as CZBCustomEvent objects, either handled within the
 * call or queued by Qt. The scene factories build nothing and return null.
 */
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
#include "ui/qt/ZBQTButton.h"
#include "ui/qt/ZBQTCheckBox.h"
#include "ui/qt/ZBQTComboBox.h"
#include "ui/qt/ZBQTDateTimeCtrl.h"
#include "ui/qt/ZBQTDialog.h"
#include "ui/qt/ZBQTEditCtrl.h"
#include "ui/qt/ZBQTFileDialog.h"
#include "ui/qt/ZBQTFrame.h"
#include "ui/qt/ZBQTGroupBox.h"
#include "ui/qt/ZBQTListBox.h"
#include "ui/qt/ZBQTListCtrl.h"
#include "ui/qt/ZBQTMainWindow.h"
#include "ui/qt/ZBQTProgressCtrl.h"
#include "ui/qt/ZBQTRadioBox.h"
#include "ui/qt/ZBQTSliderCtrl.h"
#include "ui/qt/ZBQTStatic.h"
#include "ui/qt/ZBQTTreeCtrl.h"
#include "ui/qt/ZBQTView.h"
#include "ui/video/CZBQTImagePanel.h"
#include "ui/video/CZBQTNumSpiner.h"
#include "ui/video/CZBQTPictureEx.h"
#include "ui/video/CZBQTPlayProgressPanel.h"
#include "ui/video/CZBQTVideoInFocus.h"
#include "ui/video/ZBQTVideoWindow.h"

void ZBInitialize() {}

void ZBSetApplication(QApplication* pApp)
{
    ZBLibraryState::SetApplication(pApp);
    // applicationDirPath needs a constructed application object, so a null pApp is stored but
    // leaves the current directory alone. After a successful call, relative paths resolve against
    // the program's folder instead of the folder it was started from.
    if (pApp)
        QDir::setCurrent(QCoreApplication::applicationDirPath());
}

std::wstring ZBGetAppDirPath()
{
    return GetAppDirPath();
}

void ZBSetSkinDirectory(const wchar_t* szFolder)
{
    SetSkinDirectory(szFolder);
}

void ZBLoadStyleSheet(std::wstring strPath)
{
    QString path = WideToQString(strPath.c_str());
    // The path is recorded ahead of both early returns, so it is kept even when there is no
    // application yet or the file does not open.
    ZBLibraryState::SetStyleSheetPath(path);
    QApplication* app = ZBLibraryState::Application();
    if (!app)
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    // Qt replaces the application's whole style sheet here; rules from an earlier file are not
    // merged in.
    app->setStyleSheet(QString::fromUtf8(file.readAll()));
}

CZBListBox* CreateZBListBox(IZBListBoxEvent* pEvent)
{
    // With std::nothrow a failed allocation of the widget gives null instead of std::bad_alloc, so
    // callers of this and the other factories must test the result. An exception thrown inside a
    // constructor still passes through.
    return new (std::nothrow) CZBQTListBox(pEvent);
}
CZBGroupBox* CreateZBGroupBox(IZBGroupBoxEvent* pEvent)
{
    return new (std::nothrow) CZBQTGroupBox(pEvent);
}
CZBListCtrl* CreateZBListCtrl(IZBListCtrlEvent* pEvent)
{
    return new (std::nothrow) CZBQTListCtrl(pEvent);
}
CZBTreeCtrl* CreateZBTreeCtrl(IZBTreeCtrlEvent* pEvent)
{
    return new (std::nothrow) CZBQTTreeCtrl(pEvent);
}

CZBDialog* CreateZBDialog(IZBDialogEvent* pEvent, QWidget* pParent, int nFlags)
{
    return new (std::nothrow) CZBQTDialog(pEvent, pParent, nFlags);
}

CZBDialog* CreateZBMainWindow(IZBDialogEvent* pEvent, QWidget* pParent)
{
    return new (std::nothrow) CZBQTMainWindow(pEvent, pParent);
}

CZBButton* CreateZBButton(IZBButtonEvent* pEvent)
{
    // The button tests its sink before each call, so a null pEvent gives a button that works
    // without notifications. The sink is not owned and must outlive the button.
    return new (std::nothrow) CZBQTButton(pEvent);
}

CZBCheckBox* CreateZBCheckBox(IZBCheckBoxEvent* pEvent)
{
    return new (std::nothrow) CZBQTCheckBox(pEvent);
}

CZBRadioBox* CreateZBRadioBox(IZBRadioBoxEvent* pEvent)
{
    return new (std::nothrow) CZBQTRadioBox(pEvent);
}

CZBEditCtrl* CreateZBEditCtrl(IZBEditCtrlEvent* pEvent)
{
    return new (std::nothrow) CZBQTEditCtrl(pEvent);
}

CZBComboBox* CreateZBComboBox(IZBComboBoxEvent* pEvent)
{
    return new (std::nothrow) CZBQTComboBox(pEvent);
}

CZBStatic* CreateZBStatic(IZBStaticEvent* pEvent)
{
    return new (std::nothrow) CZBQTStatic(pEvent);
}

CZBPictureCtrl* CreateZBPictureCtrl(IZBPictureCtrlEvent* pEvent)
{
    return new (std::nothrow) CZBQTPictureCtrl(pEvent);
}

CZBSliderCtrl* CreateZBSliderCtrl(IZBSliderCtrlEvent* pEvent)
{
    return new (std::nothrow) CZBQTSliderCtrl(pEvent);
}

CZBDateTimeCtrl* CreateZBDateTimeCtrl(IZBDateTimeCtrlEvent* pEvent, int bDateMode)
{
    return new (std::nothrow) CZBQTDateTimeCtrl(pEvent, bDateMode);
}

CZBProgressCtrl* CreateZBProgressCtrl(IZBProgressCtrlEvent* pEvent)
{
    return new (std::nothrow) CZBQTProgressCtrl(pEvent);
}

CZBFrameWnd* CreateZBFrameWnd(IZBFrameEvent* pEvent)
{
    return new (std::nothrow) CZBQTFrame(pEvent);
}

CZBChildWnd* CreateZBChildWnd(IZBChildWndEvent* pEvent)
{
    return new (std::nothrow) CZBQTChildWnd(pEvent);
}

CZBView* CreateZBView(IZBViewEvent* pEvent)
{
    // Constructing the view resets the sink's cached message ids and bound window through the
    // CZBView constructor. When the allocation fails no constructor runs, and the sink keeps its
    // state.
    CZBQTView* view = new (std::nothrow) CZBQTView(pEvent);
    return view;
}

CZBPlayProgressPanel* CreateZBPlayProgressPanel(IPlayProgressEvent* pEvent)
{
    return new (std::nothrow) CZBQTPlayProgressPanel(pEvent);
}
CZBVideoWindow* CreateZBVideoWindow(int nMode, IZBVideoWindowEvent* pEvent, int nBoundA,
                                    int nBoundB)
{
    CZBQTVideoWindow* window = new (std::nothrow) CZBQTVideoWindow(nMode, pEvent, nBoundA, nBoundB);
    return window;
}
CZBNumSpiner* CreateZBNumSpiner(IZBNumSpinerEvent* pEvent)
{
    return new (std::nothrow) CZBQTNumSpiner(pEvent);
}
CZBImagePanel* CreateZBImagePanel(IZBImagePanelEvent* pEvent)
{
    return new (std::nothrow) CZBQTImagePanel(pEvent);
}
CZBPictureEx* CreateZBPictureEx(IZBPictureExEvent* pEvent)
{
    return new (std::nothrow) CZBQTPictureEx(pEvent);
}
CZBVideoInFocus* CreateZBVideoInFocus()
{
    return new (std::nothrow) CZBQTVideoInFocus();
}
CZBHorizontalScene* CreateZBHorizontalScene()
{
    // Callers have to handle null from this and the next three factories; the matching destroy
    // functions accept that null.
    return nullptr;
}
CZBVerticalScene* CreateZBVerticalScene(IZBVerticalSceneEvent*)
{
    return nullptr;
}
CZBVerticalSceneC* CreateZBVerticalSceneC(IZBVerticalSceneCEvent*)
{
    return nullptr;
}
CZBSimulationScene* CreateZBSimulationScene()
{
    return nullptr;
}

// Each facade's destructor is virtual, so deleting the facade part deletes the
// whole widget object it belongs to.
void DestroyZBDialog(CZBDialog* pDlg)
{
    delete pDlg;
}
void DestroyZBMainWindow(CZBDialog* pDlg)
{
    delete pDlg;
}
void DestroyZBButton(CZBButton* pButton)
{
    // The button is a QObject and removes itself from its Qt parent while being destroyed, so the
    // parent does not delete it a second time. Do not call this for a button that its parent has
    // already deleted.
    delete pButton;
}
void DestroyZBPlayProgressPanel(CZBPlayProgressPanel* pPanel)
{
    delete pPanel;
}
void DestroyZBVideoWindow(CZBVideoWindow* pWindow)
{
    delete pWindow;
}
void DestroyZBNumSpiner(CZBNumSpiner* pSpiner)
{
    delete pSpiner;
}
void DestroyZBImagePanel(CZBImagePanel* pPanel)
{
    delete pPanel;
}
void DestroyZBPictureEx(CZBPictureEx* pPicture)
{
    delete pPicture;
}
void DestroyZBVideoInFocus(CZBVideoInFocus* pCurve)
{
    delete pCurve;
}
void DestroyZBHorizontalScene(CZBHorizontalScene* pScene)
{
    delete pScene;
}
void DestroyZBVerticalScene(CZBVerticalScene* pScene)
{
    delete pScene;
}
void DestroyZBVerticalSceneC(CZBVerticalSceneC* pScene)
{
    delete pScene;
}
void DestroyZBSimulationScene(CZBSimulationScene* pScene)
{
    delete pScene;
}
// The pointer stays valid after this call, because the object lives on until its Qt parent goes.
void DestroyZBStatic(CZBStatic*) {}
void DestroyZBView(CZBView*) {}

void SendZBMessage(QObject* pReceiver, int nID, void* pParam)
{
    if (!pReceiver)
        return;
    // The event can live on the stack because sendEvent does not take ownership and returns only
    // after the receiver has handled it. For the same reason pParam need only stay valid for the
    // length of this call. Call it from the receiver's own thread.
    CZBCustomEvent event(ZB_WM_UIMESSAGE, ZB_WM_UIMESSAGE, reinterpret_cast<WPARAM>(pParam),
                         static_cast<uint32_t>(nID));
    QCoreApplication::sendEvent(pReceiver, &event);
}

void PostZBMessage(QObject* pReceiver, int nID, void* pParam)
{
    // The type test reads the receiver, so it must still be alive at this point.
    if (!pReceiver || !pReceiver->isWidgetType())
        return;
    // Qt's queue takes ownership of the event and deletes it, so it must come from the heap. What
    // pParam points to must stay valid until delivery, which happens after this function returns.
    // If the receiver is destroyed first, Qt drops the event and nothing here frees pParam.
    QCoreApplication::postEvent(pReceiver, new CZBCustomEvent(ZB_WM_UIMESSAGE, ZB_WM_UIMESSAGE,
                                                              reinterpret_cast<WPARAM>(pParam),
                                                              static_cast<uint32_t>(nID)));
}

int ZBShowFileDialog(int, wchar_t* szOut, int, int nMode, int, int, int, int,
                     const wchar_t* szFilter, QWidget* pParent)
{
    // The capacity passed on is always ZB_MAX_PATH, whatever the caller gives in the unnamed ints,
    // so a smaller szOut would be overrun.
    return CZBQTFileDialog::ShowFileDialog(szOut, ZB_MAX_PATH, nMode, szFilter, pParent);
}

int RegisterFileAssociation(const wchar_t*, const wchar_t*, int)
{
    return 0;
}
int IsFileAssociated(const wchar_t*)
{
    return 0;
}

void ZBUtf8ToLocal8Bit(const char* szUtf8, char* szOut, size_t nCapacity)
{
    Utf8ToLocal8Bit(szUtf8, szOut, nCapacity);
}

void ZBGetScreenRect(RECT* pRect)
{
    if (!pRect)
        return;
    *pRect = RECT{0, 0, 0, 0};
    // The rectangle is already zeroed, so this return and the next leave the caller a defined
    // empty result.
    if (!ZBLibraryState::Application())
        return;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    *pRect = QRectToRect(screen->geometry());
}
