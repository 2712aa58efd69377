// A framed, skinned list view of devices: a row per device with its number,
// name, value, a second text, an icon by device type and per-row buttons, and
// a command that opens a device's web page. Offered complete; this program
// does not create it.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/ZBListCtrl.h"
#include "ui/ZBView.h"

class CMainFrameEventImp;

// One device row; every text is a fixed-width narrow field, always terminated.
struct DeviceRowInfo {
    int32_t nValue;
    char szName[16];
    char szSecond[32];
    char szTextB[32];
    char szTextA[48];
    char szTextD[40];
    char szTextC[60];
    char szDeviceType[68];
    char szUserName[16];
    char szPassword[16];
    char szPair1First[16];
    char szPair1Second[16];
    char szPair2First[16];
    char szPair2Second[16];
};

class CFileListViewEventImp : public IZBViewEvent, public IZBListCtrlEvent {
    ZB_DECLARE_MESSAGE_MAP()

public:
    static const unsigned int kViewId = 1000;
    static const unsigned int kListId = 1001;
    static const unsigned int kWebLoginId = 2135;
    static const unsigned int kUnusedCommandId = 2134;

    static std::shared_ptr<CFileListViewEventImp>
    CreateInstance(const std::shared_ptr<CMainFrameEventImp>& pMainFrame);

    explicit CFileListViewEventImp(const std::shared_ptr<CMainFrameEventImp>& pMainFrame);
    ~CFileListViewEventImp() override;

    int OnCreate() override;
    void OnDestroy() override {}
    void OnSize(unsigned int nType, int nWidth, int nHeight) override;
    // Hooks for a row's commands; nothing in this program calls them.
    virtual void OnRowCommand(int nRow, int) { OnRowCommandDone(nRow, 0); }
    virtual void OnRowCommandDone(int, int) {}

    CZBView* GetView() const { return m_pView; }
    CZBListCtrl* GetListCtrl() const { return m_pList; }

    void AddRow(const DeviceRowInfo& row);
    void SetRowDeviceIcon(const DeviceRowInfo& row, int nRow);
    void ClearRows();
    void EnableList(int bEnable);
    void SetCellText(int nRow, int nColumn, const wchar_t* szText);
    int GetCellText(int nRow, int nColumn, wchar_t* pBuffer, int nSize);
    // Buffers of 250, 16 and 16 bytes.
    void GetLoginInfo(char* pAddress, char* pUser, char* pPassword, int* pPort) const;
    int HasRow(const char* szName) const;
    std::vector<DeviceRowInfo>& GetRows() { return m_rows; }

    // Row updates by name: the first row with the name changes, texts cut to their fields.
    void UpdateRowTexts(const std::string& strName, const std::string& strA,
                        const std::string& strB, const std::string& strC);
    void UpdateRowText(const std::string& strName, const std::string& strD);
    void SetRowLogin(const std::string& strName, const std::string& strPassword);
    void SetRowTextPair(const std::string& strName, const std::string& strFirst,
                        const std::string& strSecond, bool bFirstPair);

    void OnWebLogin();
    void OnUnusedCommand() {}

    // The address the web login opens: "http://" + host (an address with a
    // prefix length in brackets) + ":" + port unless the port is 0 or 80.
    static std::wstring BuildWebLoginUrl(const wchar_t* szAddress, int nHttpPort);
    // Where the web login goes; the shell's opener unless replaced (tests).
    static void SetUrlOpener(std::function<void(const std::string&)> opener);

    // The icon a device type gets, from the skin folder's "/icon_*.png"; empty for none.
    static std::wstring DeviceIconName(const char* szDeviceType);

private:
    CFileListViewEventImp(const CFileListViewEventImp&) = delete;
    CFileListViewEventImp& operator=(const CFileListViewEventImp&) = delete;

    void CreateView();
    void FillSkin();
    void InsertColumns();
    DeviceRowInfo* FindRow(const std::string& strName);

    CZBView* m_pView;
    std::weak_ptr<CMainFrameEventImp> m_pMainFrame;
    CZBView* m_pFrame;
    CZBListCtrl* m_pList;
    std::vector<DeviceRowInfo> m_rows;
    char m_szDeviceAddress[250];
    char m_szUserName[16];
    char m_szPassword[16];
    int32_t m_nDevicePort;
    int32_t m_nHttpPort;
};
