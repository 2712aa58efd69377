/*
 * Plays one QMovie, kept for the label's whole life, and ties it to visibility: showing starts it,
 * hiding stops it, and loading swaps the file and starts it again.
 */
#include "ui/video/CZBQTPictureEx.h"

#include <QMovie>

#include "ui/ZBSkinValue.h"

CZBQTPictureEx::CZBQTPictureEx(IZBPictureExEvent* pEvent) : QLabel(nullptr), CZBPictureEx(pEvent)
{
    setAlignment(Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setAutoFillBackground(true);
    m_pMovie = new QMovie(this);
}

CZBQTPictureEx::~CZBQTPictureEx()
{
    // Deleting a child removes it from its parent's list, so QObject does not delete it a second
    // time.
    delete m_pMovie;
}

int CZBQTPictureEx::Create(const wchar_t*, unsigned long, const RECT& rect, void* pParent,
                           unsigned int)
{
    setGeometry(rect.left, rect.top, rect.right - rect.left + 1, rect.bottom - rect.top + 1);
    setParent(static_cast<QWidget*>(pParent));
    return 1;
}

void CZBQTPictureEx::ShowWindow(int nShow)
{
    if (nShow) {
        show();
        m_pMovie->start();
    } else {
        hide();
        m_pMovie->stop();
    }
}

void CZBQTPictureEx::MoveWindow(RECT* pRect)
{
    if (pRect)
        setGeometry(pRect->left, pRect->top, pRect->right - pRect->left,
                    pRect->bottom - pRect->top);
}

int CZBQTPictureEx::Load(const wchar_t* szFileName, int)
{
    const QString path = SkinImagePath(szFileName ? szFileName : L"");
    // The movie is stopped before its file name changes, so the new file plays from its first
    // frame.
    m_pMovie->stop();
    setMovie(m_pMovie);
    m_pMovie->setFileName(path);
    m_pMovie->start();
    return 1;
}
