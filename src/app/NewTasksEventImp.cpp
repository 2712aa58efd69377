// Stand-in of the new-task dialog until its window is built.
#include "app/NewTasksEventImp.h"

#include "app/MainFrameEventImp.h"

ZB_BEGIN_MESSAGE_MAP(CNewTasksEventImp)
ZB_END_MESSAGE_MAP()

std::shared_ptr<CNewTasksEventImp>
CNewTasksEventImp::CreateInstance(const std::shared_ptr<CMainFrameEventImp>& pMainFrame)
{
    auto pDlg = std::make_shared<CNewTasksEventImp>(pMainFrame);
    pDlg->BuildDialog();
    return pDlg;
}

CNewTasksEventImp::CNewTasksEventImp(const std::shared_ptr<CMainFrameEventImp>& pMainFrame)
    : m_pDialog(nullptr), m_pMainFrame(pMainFrame)
{
}

CNewTasksEventImp::~CNewTasksEventImp() {}

int CNewTasksEventImp::BuildDialog()
{
    return 0;
}
void CNewTasksEventImp::ResetDialog() {}
void CNewTasksEventImp::Retranslate() {}
int CNewTasksEventImp::OnInitDialog(int)
{
    return 1;
}
void CNewTasksEventImp::Dlg_Destroy()
{
    ResetDialog();
}
void CNewTasksEventImp::OnDlgKeyDown(unsigned int, unsigned int) {}
void CNewTasksEventImp::OnBtnAdd() {}
void CNewTasksEventImp::OnBtnChangeDir() {}
void CNewTasksEventImp::OnBtnDelete() {}
void CNewTasksEventImp::OnBtnClear() {}
void CNewTasksEventImp::OnBtnStart() {}
void CNewTasksEventImp::OnBtnCancel() {}
void CNewTasksEventImp::OnEnterKey() {}
