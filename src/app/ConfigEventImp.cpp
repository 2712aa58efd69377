// Stand-in of the setup dialog until its window is built.
#include "app/ConfigEventImp.h"

#include "app/MainFrameEventImp.h"

ZB_BEGIN_MESSAGE_MAP(CConfigEventImp)
ZB_END_MESSAGE_MAP()

std::shared_ptr<CConfigEventImp>
CConfigEventImp::CreateInstance(const std::shared_ptr<CMainFrameEventImp>& pMainFrame)
{
    auto pDlg = std::make_shared<CConfigEventImp>(pMainFrame);
    pDlg->BuildDialog();
    return pDlg;
}

CConfigEventImp::CConfigEventImp(const std::shared_ptr<CMainFrameEventImp>& pMainFrame)
    : m_pDialog(nullptr), m_pMainFrame(pMainFrame)
{
}

CConfigEventImp::~CConfigEventImp() {}

int CConfigEventImp::BuildDialog()
{
    return 0;
}
void CConfigEventImp::ResetDialog() {}
void CConfigEventImp::Retranslate() {}
int CConfigEventImp::OnInitDialog(int)
{
    return 1;
}
void CConfigEventImp::OnDlgKeyDown(unsigned int, unsigned int) {}
void CConfigEventImp::OnBtnOK() {}
void CConfigEventImp::OnBtnChangeDir() {}
void CConfigEventImp::OnBtnCancel() {}
void CConfigEventImp::OnEnterKey() {}
