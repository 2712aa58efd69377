// The library's plain functions: start-up, the factories that build each
// control and hand out its facade, the destroy functions, the library's
// custom message, and a few utilities.
#pragma once
#include <cstddef>
#include <string>

#include "ui/ZBButton.h"
#include "ui/ZBCheckBox.h"
#include "ui/ZBComboBox.h"
#include "ui/ZBDateTimeCtrl.h"
#include "ui/ZBDialog.h"
#include "ui/ZBEditCtrl.h"
#include "ui/ZBFrameWnd.h"
#include "ui/ZBListBox.h"
#include "ui/ZBListCtrl.h"
#include "ui/ZBPlayback.h"
#include "ui/ZBProgressCtrl.h"
#include "ui/ZBRadioBox.h"
#include "ui/ZBScenes.h"
#include "ui/ZBSliderCtrl.h"
#include "ui/ZBStatic.h"
#include "ui/ZBTreeCtrl.h"
#include "ui/ZBVideoWidgets.h"
#include "ui/ZBVideoWindow.h"
#include "ui/ZBView.h"
#include "ui/ZBWinTypes.h"

class QApplication;
class QObject;
class QWidget;

// Start-up, in the order the application calls it.
void ZBInitialize();
// Keeps the application object and makes the application folder the current directory.
void ZBSetApplication(QApplication* pApp);
std::wstring ZBGetAppDirPath();
// The folder ends with a separator; image names are appended to it.
void ZBSetSkinDirectory(const wchar_t* szFolder);
// Installs the file's UTF-8 text as the application's style sheet; a file that
// cannot be opened, or no application object yet, changes nothing.
void ZBLoadStyleSheet(std::wstring strPath);

// Factories: each builds its widget without a parent (except the dialog and the
// main window) and returns the facade part, or null.
CZBDialog* CreateZBDialog(IZBDialogEvent* pEvent, QWidget* pParent, int nFlags);
CZBDialog* CreateZBMainWindow(IZBDialogEvent* pEvent, QWidget* pParent);
CZBButton* CreateZBButton(IZBButtonEvent* pEvent);
CZBFrameWnd* CreateZBFrameWnd(IZBFrameEvent* pEvent);
CZBChildWnd* CreateZBChildWnd(IZBChildWndEvent* pEvent);
CZBCheckBox* CreateZBCheckBox(IZBCheckBoxEvent* pEvent);
CZBRadioBox* CreateZBRadioBox(IZBRadioBoxEvent* pEvent);
CZBEditCtrl* CreateZBEditCtrl(IZBEditCtrlEvent* pEvent);
CZBComboBox* CreateZBComboBox(IZBComboBoxEvent* pEvent);
CZBListBox* CreateZBListBox(IZBListBoxEvent* pEvent);
CZBGroupBox* CreateZBGroupBox(IZBGroupBoxEvent* pEvent);
CZBStatic* CreateZBStatic(IZBStaticEvent* pEvent);
CZBPictureCtrl* CreateZBPictureCtrl(IZBPictureCtrlEvent* pEvent);
CZBSliderCtrl* CreateZBSliderCtrl(IZBSliderCtrlEvent* pEvent);
CZBProgressCtrl* CreateZBProgressCtrl(IZBProgressCtrlEvent* pEvent);
CZBListCtrl* CreateZBListCtrl(IZBListCtrlEvent* pEvent);
CZBTreeCtrl* CreateZBTreeCtrl(IZBTreeCtrlEvent* pEvent);
// A non-zero flag edits a date, zero a time of day.
CZBDateTimeCtrl* CreateZBDateTimeCtrl(IZBDateTimeCtrlEvent* pEvent, int bDate);
CZBView* CreateZBView(IZBViewEvent* pEvent);
CZBPlayProgressPanel* CreateZBPlayProgressPanel(IPlayProgressEvent* pEvent);
CZBVideoWindow* CreateZBVideoWindow(int nMode, IZBVideoWindowEvent* pEvent, int nBoundA,
                                    int nBoundB);
CZBNumSpiner* CreateZBNumSpiner(IZBNumSpinerEvent* pEvent);
CZBImagePanel* CreateZBImagePanel(IZBImagePanelEvent* pEvent);
CZBPictureEx* CreateZBPictureEx(IZBPictureExEvent* pEvent);
CZBVideoInFocus* CreateZBVideoInFocus();
CZBHorizontalScene* CreateZBHorizontalScene();
CZBVerticalScene* CreateZBVerticalScene(IZBVerticalSceneEvent* pEvent);
CZBVerticalSceneC* CreateZBVerticalSceneC(IZBVerticalSceneCEvent* pEvent);
CZBSimulationScene* CreateZBSimulationScene();

// Destroy functions; null is ignored. These delete the whole widget:
void DestroyZBDialog(CZBDialog* pDlg);
void DestroyZBMainWindow(CZBDialog* pDlg);
void DestroyZBButton(CZBButton* pButton);
void DestroyZBPlayProgressPanel(CZBPlayProgressPanel* pPanel);
void DestroyZBVideoWindow(CZBVideoWindow* pWindow);
void DestroyZBNumSpiner(CZBNumSpiner* pSpiner);
void DestroyZBImagePanel(CZBImagePanel* pPanel);
void DestroyZBPictureEx(CZBPictureEx* pPicture);
void DestroyZBVideoInFocus(CZBVideoInFocus* pCurve);
void DestroyZBHorizontalScene(CZBHorizontalScene* pScene);
void DestroyZBVerticalScene(CZBVerticalScene* pScene);
void DestroyZBVerticalSceneC(CZBVerticalSceneC* pScene);
void DestroyZBSimulationScene(CZBSimulationScene* pScene);
// These leave the control to its Qt parent, which deletes it with itself:
void DestroyZBStatic(CZBStatic* pStatic);
void DestroyZBView(CZBView* pView);

// Delivers the UI message (ZB_WM_UIMESSAGE, code ZB_WM_UIMESSAGE, param, id) at once.
void SendZBMessage(QObject* pReceiver, int nID, void* pParam);
// Queues the same message for a widget; may be called from any thread. A null
// receiver or one that is not a widget gets nothing.
void PostZBMessage(QObject* pReceiver, int nID, void* pParam);

// The text in the local 8-bit code page, cut to fit nCapacity bytes with its terminator.
void ZBUtf8ToLocal8Bit(const char* szUtf8, char* szOut, size_t nCapacity);
// A file (non-zero mode) or folder (zero) chooser; the other ints are not used.
// The path is written into szOut, which must hold ZB_MAX_PATH characters; a
// longer path is refused. Returns 1 when a path was chosen and written.
const size_t ZB_MAX_PATH = 260;
int ZBShowFileDialog(int, wchar_t* szOut, int, int nMode, int, int, int, int,
                     const wchar_t* szFilter, QWidget* pParent);

// Registering the program for a file extension needs the Windows registry:
// here nothing is registered and both answer 0.
int RegisterFileAssociation(const wchar_t* szExtension, const wchar_t* szIconPath, int bNotify);
int IsFileAssociated(const wchar_t* szExtension);

// The primary screen's left, top, right and bottom (the last pixel column and
// row); all zero before ZBSetApplication.
void ZBGetScreenRect(RECT* pRect);
