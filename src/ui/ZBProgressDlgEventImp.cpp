/*
 * Plays an animated picture in the middle of a modal wait dialog and turns the cancel message into
 * the end of that modal run. The label and the movie are made on the first modal initialisation
 * and reused later. The owner must hand over the dialog pointer beforehand, otherwise the window
 * is neither sized nor closed from here.
 */
#include "ui/ZBProgressDlgEventImp.h"

#include <QLabel>
#include <QMovie>

#include "ui/ZBSkinValue.h"

ZB_BEGIN_MESSAGE_MAP(CProgressDlgEventImp)
ZB_ON_UIMESSAGE(IDCANCEL, &CProgressDlgEventImp::OnClose)
ZB_END_MESSAGE_MAP()

CProgressDlgEventImp::CProgressDlgEventImp(const wchar_t* szAnimation, int nWidth, int nHeight)
    : m_pDialog(nullptr), m_pPicture(nullptr), m_strAnimation(szAnimation ? szAnimation : L""),
      m_nWidth(nWidth), m_nHeight(nHeight), m_pMovie(nullptr)
{
}

// The picture goes with the dialog window, its parent.
CProgressDlgEventImp::~CProgressDlgEventImp()
{
    delete m_pMovie;
}

int CProgressDlgEventImp::OnInitDialog(int nFromCreate)
{
    if (nFromCreate == 1)
        return 1;
    // A 40 x 20 animation gets its corner at (30, 40).
    const QRect place((100 - m_nWidth) / 2, (100 - m_nHeight) / 2, m_nWidth, m_nHeight);
    if (!m_pPicture) {
        m_pPicture = new QLabel(GetUIWnd());
        m_pPicture->setGeometry(place);
    }
    if (!m_pMovie)
        m_pMovie = new QMovie(SkinImagePath(m_strAnimation.c_str()));
    m_pPicture->setMovie(m_pMovie);
    m_pMovie->start();
    if (m_pDialog) {
        m_pDialog->MoveWindow(0, 0, 100, 100);
        m_pDialog->CenterWindow(nullptr);
    }
    return 0;
}

LRESULT CProgressDlgEventImp::OnClose(WPARAM, LPARAM)
{
    if (m_pDialog)
        m_pDialog->MFCCancel();
    return 0;
}
