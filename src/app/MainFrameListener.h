// The main window as the engine's listener: each update is posted to the
// window on message loop 1, so that the task list changes on the GUI thread.
#pragma once
#include <memory>

#include "app/ConvertListener.h"

class CMainFrameEventImp;

class MainFrameListener : public ConvertListener {
public:
    explicit MainFrameListener(const std::shared_ptr<CMainFrameEventImp>& pFrame);

    void TaskState(const std::shared_ptr<ConvertFile>& pItem, int nState,
                   const std::string& strReason) override;
    void TaskProgress(const std::shared_ptr<ConvertFile>& pItem, int nPercent) override;
    void TaskFinished(const std::shared_ptr<ConvertFile>& pItem) override;

private:
    // The window only while it lives: the engine never keeps it.
    std::weak_ptr<CMainFrameEventImp> m_pFrame;
};
