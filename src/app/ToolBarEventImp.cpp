// Stand-in of the tool bar until its window is built: no view, no commands.
#include "app/ToolBarEventImp.h"

#include "app/MainFrameEventImp.h"

ZB_BEGIN_MESSAGE_MAP(CToolBarEventImp)
ZB_END_MESSAGE_MAP()

std::shared_ptr<CToolBarEventImp>
CToolBarEventImp::CreateInstance(const std::shared_ptr<CMainFrameEventImp>& pMainFrame)
{
    auto pBar = std::make_shared<CToolBarEventImp>(pMainFrame);
    pBar->CreateView();
    return pBar;
}

CToolBarEventImp::CToolBarEventImp(const std::shared_ptr<CMainFrameEventImp>& pMainFrame)
    : m_pView(nullptr), m_pMainFrame(pMainFrame)
{
}

CToolBarEventImp::~CToolBarEventImp() {}

int CToolBarEventImp::CreateView()
{
    return 0;
}
void CToolBarEventImp::EnableControls(int) {}
void CToolBarEventImp::Retranslate() {}
int CToolBarEventImp::OnCreate()
{
    return 0;
}
void CToolBarEventImp::OnSize(unsigned int, int, int) {}
void CToolBarEventImp::RADIO_OnClicked(int, int, POINT) {}
void CToolBarEventImp::OnMin() {}
void CToolBarEventImp::OnClose() {}
void CToolBarEventImp::OnAbout() {}
void CToolBarEventImp::OnHelp() {}
void CToolBarEventImp::OnConfig() {}
