// A ready-made wait dialog sink: shows an animation from the skin folder while
// its dialog runs modally, and ends the run on the UI message with id 2, which
// PostZBMessage may send from any thread.
#pragma once
#include <string>

#include <QLabel>
#include <QPointer>

#include "ui/ZBDialog.h"

class QMovie;

class CProgressDlgEventImp : public IZBDialogEvent {
    ZB_DECLARE_MESSAGE_MAP()

public:
    CProgressDlgEventImp(const wchar_t* szAnimation, int nWidth, int nHeight);
    ~CProgressDlgEventImp() override;

    // 1 from Create builds nothing; 0 from the modal run shows the animation
    // centred in a 100 x 100 window.
    int OnInitDialog(int nFromCreate) override;

    // The dialog built with this sink, stored by the owner after CreateZBDialog.
    void SetDialog(CZBDialog* pDialog) { m_pDialog = pDialog; }
    QLabel* GetPicture() const { return m_pPicture; }
    QMovie* GetMovie() const { return m_pMovie; }

    LRESULT OnClose(WPARAM wParam, LPARAM lParam);

private:
    CProgressDlgEventImp(const CProgressDlgEventImp&) = delete;
    CProgressDlgEventImp& operator=(const CProgressDlgEventImp&) = delete;

    CZBDialog* m_pDialog;
    QPointer<QLabel> m_pPicture; // gone with the dialog window, its parent
    std::wstring m_strAnimation;
    int m_nWidth;
    int m_nHeight;
    QMovie* m_pMovie;
};
