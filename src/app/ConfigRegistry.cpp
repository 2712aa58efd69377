/*
 * Ties setting variables to the keys of an XML settings file. Registering stores a pointer to the
 * variable with its section, key and default; loading walks that list and writes through the
 * pointers, and saving walks it again to build a fresh document. LoadSettingsAtStart drives the
 * first load: it picks the file, gives the registry a reader and reports what went wrong. It
 * belongs before any save, because SaveConfig writes whatever the variables hold at that moment.
 */
#include "app/ConfigRegistry.h"

#include <cstdint>

#include <QDir>
#include <QString>
#include <tinyxml.h>

#include "app/LangString.h"
#include "app/TextConvert.h"

namespace {

// Items keep this pointer rather than a copy, so it needs static storage.
const wchar_t kUiSection[] = L"UIConfig";

// Code page 0 is the local encoding, 65001 is UTF-8. A text that cannot be converted comes back
// empty.
std::string ToCodePage(const std::wstring& text, unsigned int nCodePage)
{
    CWideToNarrow narrow(text.c_str(), nCodePage);
    return narrow.Get() ? std::string(narrow.Get()) : std::string();
}

} // namespace

CConfigRegistry& CConfigRegistry::Instance()
{
    // Built on the first call, so the order of static initialisation in other files does not
    // matter.
    static CConfigRegistry s_registry;
    return s_registry;
}

CConfigRegistry::CConfigRegistry() : m_nMaxAllowedTask(1), m_bRegistered(false) {}

CConfigRegistry::~CConfigRegistry() = default;

void CConfigRegistry::SetPersistent(IConfigPersistent* pPersist)
{
    // Frees the previous reader, so a pointer to it must not be used after this.
    m_pPersist.reset(pPersist);
}

// The variable behind pValue must outlive every later load and save, since only its address is
// kept. The key is copied and must not be null.
void CConfigRegistry::RegisterBool(const wchar_t* szSection, const wchar_t* szKey, bool* pValue,
                                   bool bDefault, bool bFlag)
{
    auto item = std::make_unique<ConfigItem>();
    item->section = szSection;
    item->key = szKey;
    item->boolValue = pValue;
    item->boolDefault = bDefault;
    item->flag = bFlag;
    m_items.push_back(std::move(item));
}

// The range takes effect only when nScale is not 0 and nMin is below nMax.
void CConfigRegistry::RegisterInt(const wchar_t* szSection, const wchar_t* szKey, int* pValue,
                                  int nDefault, int nScale, int nMin, int nMax, int nReserved,
                                  bool bFlag)
{
    auto item = std::make_unique<ConfigItem>();
    item->section = szSection;
    item->key = szKey;
    item->intValue = pValue;
    item->intDefault = nDefault;
    item->scale = nScale;
    item->min = nMin;
    item->max = nMax;
    item->reserved = nReserved;
    item->flag = bFlag;
    m_items.push_back(std::move(item));
}

void CConfigRegistry::RegisterDouble(const wchar_t* szSection, const wchar_t* szKey, double* pValue,
                                     double dDefault, bool bFlag)
{
    auto item = std::make_unique<ConfigItem>();
    item->section = szSection;
    item->key = szKey;
    item->doubleValue = pValue;
    item->doubleDefault = dDefault;
    item->flag = bFlag;
    m_items.push_back(std::move(item));
}

void CConfigRegistry::RegisterString(const wchar_t* szSection, const wchar_t* szKey,
                                     std::wstring* pValue, const std::wstring& strDefault,
                                     bool bFlag)
{
    auto item = std::make_unique<ConfigItem>();
    item->section = szSection;
    item->key = szKey;
    item->stringValue = pValue;
    item->stringDefault = strDefault;
    item->flag = bFlag;
    m_items.push_back(std::move(item));
}

// Needs a reader to be set; LoadConfig checks that. The first pointer that is set decides the
// type.
void CConfigRegistry::LoadItem(ConfigItem& item)
{
    const wchar_t* szKey = item.key.c_str();
    if (item.boolValue) {
        *item.boolValue = m_pPersist->GetBool(item.section, szKey, item.boolDefault, 0);
    } else if (item.intValue) {
        *item.intValue = m_pPersist->GetInt(item.section, szKey, item.intDefault, 0);
        // The bounds are multiplied by the scale, the value is not: min 1, max 10 and scale 1000
        // allow 1000 to 10000, so a stored 20000 becomes 10000 and 500 becomes 1000.
        if (item.scale != 0 && item.min < item.max) {
            uint32_t lower = static_cast<uint32_t>(item.min) * static_cast<uint32_t>(item.scale);
            uint32_t upper = static_cast<uint32_t>(item.max) * static_cast<uint32_t>(item.scale);
            uint32_t value = static_cast<uint32_t>(*item.intValue);
            if (value > upper)
                *item.intValue = static_cast<int>(upper);
            else if (value < lower)
                *item.intValue = static_cast<int>(lower);
        }
    } else if (item.doubleValue) {
        *item.doubleValue = m_pPersist->GetDouble(item.section, szKey, item.doubleDefault, 0);
    } else if (item.stringValue) {
        *item.stringValue = m_pPersist->GetString(item.section, szKey, item.stringDefault);
        // An empty stored text counts as not set, but only where there is a default to put in its
        // place.
        if (item.stringValue->empty() && !item.stringDefault.empty())
            *item.stringValue = item.stringDefault;
    }
}

void CConfigRegistry::LoadConfig()
{
    // A second load must not register the settings twice.
    if (!m_bRegistered) {
        // Scale 0 switches off the range check in LoadItem; ClampMaxAllowedTask bounds this value
        // instead.
        RegisterInt(kUiSection, L"Max_Allowed_Task", &m_nMaxAllowedTask, 1, 0, 0, 0, 0, false);
        RegisterString(kUiSection, L"General_Directory", &m_strGeneralDirectory, L"", false);
        m_bRegistered = true;
    }
    // Without a reader the variables still get defined values: their defaults.
    if (m_pPersist)
        for (auto& item : m_items)
            LoadItem(*item);
    else
        for (auto& item : m_items) {
            if (item->boolValue)
                *item->boolValue = item->boolDefault;
            if (item->intValue)
                *item->intValue = item->intDefault;
            if (item->doubleValue)
                *item->doubleValue = item->doubleDefault;
            if (item->stringValue)
                *item->stringValue = item->stringDefault;
        }
    // Comes after both branches, as the file may hold anything: 50 becomes 10, and 0 becomes 1.
    ClampMaxAllowedTask();
}

void CConfigRegistry::ClampMaxAllowedTask()
{
    // 0 or less would never start a conversion; the item keeps its own range
    // (none) so the saved file is unchanged by this.
    if (m_nMaxAllowedTask < kMinAllowedTask)
        m_nMaxAllowedTask = kMinAllowedTask;
    if (m_nMaxAllowedTask > kMaxAllowedTask)
        m_nMaxAllowedTask = kMaxAllowedTask;
}

void CConfigRegistry::SaveConfig()
{
    if (m_bSaveHeld)
        return;
    // The variable is public and may have been changed since the load, so it is bounded again
    // before it is written.
    ClampMaxAllowedTask();
    // A new document: keys nobody registered are dropped from the file.
    TiXmlDocument document;
    // LinkEndChild takes ownership of the new element, so the document frees the whole tree. The
    // reader accepts any root name.
    TiXmlElement* pRoot = document.LinkEndChild(new TiXmlElement("Setting"))->ToElement();
    TiXmlElement* pSection = nullptr;
    const wchar_t* szLastSection = nullptr;
    for (auto& pItem : m_items) {
        const ConfigItem& item = *pItem;
        // Sections are compared by text with the previous item's only. Register the items of one
        // section in a row: the order A, B, A would write two A elements, and the reader looks
        // only in the first.
        if (!pSection || std::wstring(szLastSection ? szLastSection : L"") !=
                             (item.section ? item.section : L"")) {
            pSection = pRoot
                           ->LinkEndChild(new TiXmlElement(
                               ToCodePage(item.section ? item.section : L"", 0).c_str()))
                           ->ToElement();
            szLastSection = item.section;
        }
        TiXmlElement* pKey =
            pSection->LinkEndChild(new TiXmlElement(ToCodePage(item.key, 0).c_str()))->ToElement();
        if (item.boolValue) {
            // Only "value" is read back; the other attributes are information for whoever opens
            // the file. GetBool accepts 1 and 0.
            pKey->SetAttribute("value", *item.boolValue ? 1 : 0);
            pKey->SetAttribute("Default", item.boolDefault ? 1 : 0);
            pKey->SetAttribute("Min", 0);
            pKey->SetAttribute("Max", 1);
        } else if (item.intValue) {
            pKey->SetAttribute("value", *item.intValue);
            pKey->SetAttribute("Default", item.intDefault);
            pKey->SetAttribute("Min", item.min);
            pKey->SetAttribute("Max", item.max);
            pKey->SetAttribute("Scale", item.scale);
        } else if (item.doubleValue) {
            pKey->SetDoubleAttribute("value", *item.doubleValue);
            pKey->SetDoubleAttribute("Default", item.doubleDefault);
        } else if (item.stringValue) {
            // Must be UTF-8, because GetString refuses any other bytes and falls back to the
            // default.
            pKey->SetAttribute("value", ToCodePage(*item.stringValue, 65001).c_str());
            pKey->SetAttribute("Default", ToCodePage(item.stringDefault, 0).c_str());
        }
    }
    // The folder of the settings file (the user's configuration folder) may
    // not exist yet.
    std::string strPath = ConfigFilePath();
    // "/a/b/config.xml" gives the folder "/a/b"; a bare file name or one directly under the root
    // needs no folder made.
    size_t nSlash = strPath.find_last_of('/');
    if (nSlash != std::string::npos && nSlash > 0)
        QDir().mkpath(QString::fromLocal8Bit(strPath.substr(0, nSlash).c_str()));
    document.SaveFile(strPath.c_str());
}

std::wstring LoadSettingsAtStart(CConfigRegistry& config)
{
    // May differ from the save path, when a config.xml beside the program serves only as the
    // starting point.
    const std::string strRead = ConfigReadPath();
    auto pPersist = std::make_unique<CConfigXMLPersistImp>(strRead.c_str());
    std::wstring strNote;
    if (pPersist->IsDamaged()) {
        strNote = GetLangString(
            L"The settings file could not be read whole: the settings it still holds are used.");
        // The close saves to this very path: the user's file goes aside first.
        if (strRead == ConfigFilePath()) {
            // The reader has already parsed the file into memory, so moving it loses none of the
            // settings about to be loaded.
            const std::string strKept = KeepFileAside(strRead);
            if (!strKept.empty()) {
                CNarrowToWide kept(strKept.c_str(), 0);
                strNote += std::wstring(L" ") + GetLangString(L"The file was kept as:") + L" " +
                           (kept.Get() ? kept.Get() : L"");
            } else {
                // With the damaged file still in place, SaveConfig returns early for the rest of
                // the run.
                config.HoldSave();
                strNote +=
                    std::wstring(L" ") +
                    GetLangString(L"Settings changed in this run will not be saved over it.");
            }
        }
    }
    // The registry owns the reader from the next line on; this pointer stays good as long as no
    // other reader is set.
    const CConfigXMLPersistImp* pRead = pPersist.get();
    config.SetPersistent(pPersist.release());
    config.LoadConfig();
    // The list is filled by GetString during LoadConfig, so it can be looked at only after the
    // load.
    for (const std::wstring& strKey : pRead->GetRefusedKeys()) {
        if (strKey != L"General_Directory")
            continue;
        if (!strNote.empty())
            strNote += L" ";
        strNote += GetLangString(
            L"The output folder in the settings is not a valid name: the default folder is used.");
    }
    return strNote;
}
