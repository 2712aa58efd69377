#include "app/LangString.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>

#include <QCoreApplication>
#include <QTranslator>
#include <tinyxml.h>

#include "app/XmlGuard.h"
#include "soft_base/ZBStreamConvert.h"
#include "app/ProgramPlace.h"

#ifndef KAVRO_LANGUAGE_ID
#define KAVRO_LANGUAGE_ID 0
#endif

using ZB_SOFT_BASE::CZBStreamConvert;

namespace {

std::wstring Utf8ToWide(const char* szText)
{
    std::wstring out;
    if (szText)
        CZBStreamConvert::MultiByteToWide(szText, std::strlen(szText), ZB_SOFT_BASE::ZB_CP_UTF8,
                                          out);
    return out;
}

std::string LanguageFilePath(const char* szPrefix, const char* szSuffix)
{
    return GetAppDirLocal8Bit() + szPrefix + std::to_string(GetLanguageId()) + szSuffix;
}

// Owned by this module; replaced by each translation that loads.
QTranslator* g_pInstalledTranslator = nullptr;

} // namespace

int GetLanguageId()
{
    return KAVRO_LANGUAGE_ID;
}

std::string GetAppDirLocal8Bit()
{
    std::string utf8;
    std::wstring dir = ProgramDataFolder();
    CZBStreamConvert::WideToMultiByte(dir.c_str(), dir.size(), ZB_SOFT_BASE::ZB_CP_UTF8, utf8);
    // The local 8-bit encoding is UTF-8 here.
    return utf8;
}

CLangTable::CLangTable(std::function<std::string()> pathSource)
    : m_pathSource(std::move(pathSource))
{
}

bool CLangTable::Load()
{
    // One reading a path: a file that fails to load gives one message and the
    // keys for the rest of the run, not a new attempt (and message) per text.
    // A new path (the program's folder became known) is read once too.
    std::string strPath = m_pathSource();
    if (m_bTried && strPath == m_strTriedPath)
        return m_bLoaded;
    m_bTried = true;
    m_strTriedPath = strPath;
    m_table.clear();
    TiXmlDocument document;
    std::string strError;
    bool bRefused = false;
    if (!LoadXmlFile(document, strPath, strError, &bRefused)) {
        // One refused for its depth or size counts as read: the keys stand
        // for their texts.
        m_bLoaded = bRefused;
        return bRefused;
    }
    m_bLoaded = true;
    TiXmlElement* pRoot = document.RootElement();
    if (!pRoot)
        return true;
    for (TiXmlElement* pItem = pRoot->FirstChildElement(); pItem;
         pItem = pItem->NextSiblingElement()) {
        const char* szName = pItem->Attribute("name");
        const char* szValue = pItem->Attribute("value");
        // An element without both attributes adds nothing; a later name wins.
        if (!szName || !szValue)
            continue;
        m_table[Utf8ToWide(szName)] = Utf8ToWide(szValue);
    }
    return true;
}

const wchar_t* CLangTable::Lookup(const wchar_t* szKey)
{
    if (!m_bLoaded)
        Load();
    const wchar_t* szText = szKey ? szKey : L"";
    if (szKey) {
        auto it = m_table.find(szKey);
        if (it != m_table.end())
            szText = it->second.c_str();
    }
    wchar_t* pBuffer = m_ring[m_nRingIndex];
    std::wcsncpy(pBuffer, szText, kTextCapacity - 1);
    pBuffer[kTextCapacity - 1] = L'\0';
    m_nRingIndex = (m_nRingIndex + 1) % kRingSize;
    return pBuffer;
}

const wchar_t* GetLangString(const wchar_t* szKey)
{
    static CLangTable s_table([] { return LanguageFilePath("/Lang_", ".xml"); });
    return s_table.Lookup(szKey);
}

bool InstallQtTranslation(const std::string& strPath)
{
    std::unique_ptr<QTranslator> pTranslator(new QTranslator);
    if (!pTranslator->load(QString::fromUtf8(strPath.c_str())))
        return false;
    if (g_pInstalledTranslator) {
        QCoreApplication::removeTranslator(g_pInstalledTranslator);
        delete g_pInstalledTranslator;
    }
    g_pInstalledTranslator = pTranslator.release();
    QCoreApplication::installTranslator(g_pInstalledTranslator);
    return true;
}

bool LoadQtLanguage()
{
    InstallQtTranslation(LanguageFilePath("/Qt_Lang_", ".qm"));
    return true;
}
