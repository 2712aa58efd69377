// The program's settings: each setting variable is registered as a typed item
// with its section, key and default, loaded once at start through an
// IConfigPersistent and written back to config.xml at close.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/ConfigPersistent.h"

struct ConfigItem {
    const wchar_t* section = nullptr; // a literal, not owned
    std::wstring key;
    // Exactly one of the four is set; it gives the item's type.
    bool* boolValue = nullptr;
    int* intValue = nullptr;
    double* doubleValue = nullptr;
    std::wstring* stringValue = nullptr;
    bool boolDefault = false;
    int intDefault = 0;
    double doubleDefault = 0.0;
    std::wstring stringDefault;
    int scale = 0; // range factor of an int item; 0 means no range
    int min = 0;
    int max = 0;
    int reserved = 0;
    bool flag = false;
};

class CConfigRegistry {
public:
    // The conversions allowed at once are kept within this range.
    static const int kMinAllowedTask = 1;
    static const int kMaxAllowedTask = 10;

    // The program's one registry.
    static CConfigRegistry& Instance();

    CConfigRegistry();
    ~CConfigRegistry();
    CConfigRegistry(const CConfigRegistry&) = delete;
    CConfigRegistry& operator=(const CConfigRegistry&) = delete;

    // Takes ownership of the persistence object.
    void SetPersistent(IConfigPersistent* pPersist);
    // Registers the program's settings (on the first call) and loads every item.
    void LoadConfig();
    // Writes every registered setting to the settings file (ConfigFilePath()),
    // unless saving is held.
    void SaveConfig();
    // A damaged settings file that could not be put aside stays as it is: the
    // close writes nothing over it.
    void HoldSave() { m_bSaveHeld = true; }

    void RegisterBool(const wchar_t* szSection, const wchar_t* szKey, bool* pValue, bool bDefault,
                      bool bFlag);
    void RegisterInt(const wchar_t* szSection, const wchar_t* szKey, int* pValue, int nDefault,
                     int nScale, int nMin, int nMax, int nReserved, bool bFlag);
    void RegisterDouble(const wchar_t* szSection, const wchar_t* szKey, double* pValue,
                        double dDefault, bool bFlag);
    void RegisterString(const wchar_t* szSection, const wchar_t* szKey, std::wstring* pValue,
                        const std::wstring& strDefault, bool bFlag);

    // The live settings, read and written directly by their users.
    int m_nMaxAllowedTask;
    std::wstring m_strGeneralDirectory;

private:
    void LoadItem(ConfigItem& item);
    void ClampMaxAllowedTask();

    std::unique_ptr<IConfigPersistent> m_pPersist;
    std::vector<std::unique_ptr<ConfigItem>> m_items;
    bool m_bRegistered;
    bool m_bSaveHeld = false;
};

// Loads the program's settings at start into the registry: from
// ConfigReadPath(), keeping whatever a damaged file still holds whole. A
// damaged file that the close would save over is first moved aside. What the
// window should tell the user about the settings; empty when all was read.
std::wstring LoadSettingsAtStart(CConfigRegistry& config);
