// Stand-in of the About dialog until its window is built.
#include "app/AboutDlgEventImp.h"

#include "app/MainFrameEventImp.h"

ZB_BEGIN_MESSAGE_MAP(CAboutDlgEventImp)
ZB_END_MESSAGE_MAP()

std::shared_ptr<CAboutDlgEventImp>
CAboutDlgEventImp::CreateInstance(const std::shared_ptr<CMainFrameEventImp>& pMainFrame)
{
    auto pDlg = std::make_shared<CAboutDlgEventImp>(pMainFrame);
    pDlg->BuildDialog();
    return pDlg;
}

CAboutDlgEventImp::CAboutDlgEventImp(const std::shared_ptr<CMainFrameEventImp>& pMainFrame)
    : m_pDialog(nullptr), m_pMainFrame(pMainFrame)
{
}

CAboutDlgEventImp::~CAboutDlgEventImp() {}

int CAboutDlgEventImp::BuildDialog()
{
    return 0;
}
void CAboutDlgEventImp::Retranslate() {}
int CAboutDlgEventImp::OnInitDialog(int)
{
    return 1;
}
void CAboutDlgEventImp::OnDlgKeyDown(unsigned int, unsigned int) {}
void CAboutDlgEventImp::OnWebSite() {}
