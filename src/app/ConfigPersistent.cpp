#include "app/ConfigPersistent.h"

#include <cstdio>
#include <cstring>

#include "app/TextConvert.h"

namespace {

std::string ToLocal(const wchar_t* szText)
{
    CWideToNarrow narrow(szText, 0);
    return narrow.Get() ? std::string(narrow.Get()) : std::string();
}

} // namespace

CConfigXMLPersistImp::CConfigXMLPersistImp(const char*) : m_strFileName("config.xml")
{
    if (FILE* file = std::fopen(m_strFileName.c_str(), "rb")) {
        m_document.LoadFile(file);
        std::fclose(file);
    }
}

const char* CConfigXMLPersistImp::FindValue(const wchar_t* szSection, const wchar_t* szKey)
{
    if (!szSection || !szKey)
        return nullptr;
    // The document element, whatever its name; a declaration or comment before it is passed over.
    TiXmlElement* pRoot = m_document.RootElement();
    if (!pRoot)
        return nullptr;
    TiXmlElement* pSection = pRoot->FirstChildElement(ToLocal(szSection).c_str());
    if (!pSection)
        return nullptr;
    TiXmlElement* pKey = pSection->FirstChildElement(ToLocal(szKey).c_str());
    return pKey ? pKey->Attribute("value") : nullptr;
}

double CConfigXMLPersistImp::GetDouble(const wchar_t* szSection, const wchar_t* szKey,
                                       double dDefault, int)
{
    const char* szValue = FindValue(szSection, szKey);
    double dValue = 0.0;
    return szValue && std::sscanf(szValue, "%lf", &dValue) == 1 ? dValue : dDefault;
}

int CConfigXMLPersistImp::GetLong(const wchar_t* szSection, const wchar_t* szKey, int nDefault,
                                  int nFlag)
{
    return GetInt(szSection, szKey, nDefault, nFlag);
}

bool CConfigXMLPersistImp::GetBool(const wchar_t* szSection, const wchar_t* szKey, bool bDefault,
                                   int)
{
    const char* szValue = FindValue(szSection, szKey);
    if (!szValue)
        return bDefault;
    if (!std::strcmp(szValue, "true") || !std::strcmp(szValue, "yes") || !std::strcmp(szValue, "1"))
        return true;
    if (!std::strcmp(szValue, "false") || !std::strcmp(szValue, "no") || !std::strcmp(szValue, "0"))
        return false;
    return bDefault;
}

int CConfigXMLPersistImp::GetInt(const wchar_t* szSection, const wchar_t* szKey, int nDefault, int)
{
    const char* szValue = FindValue(szSection, szKey);
    int nValue = 0;
    return szValue && std::sscanf(szValue, "%d", &nValue) == 1 ? nValue : nDefault;
}

std::wstring CConfigXMLPersistImp::GetString(const wchar_t* szSection, const wchar_t* szKey,
                                             const std::wstring& strDefault)
{
    const char* szValue = FindValue(szSection, szKey);
    if (!szValue)
        return strDefault;
    CNarrowToWide wide(szValue, 65001);
    return wide.Get() ? std::wstring(wide.Get()) : strDefault;
}

void CConfigXMLPersistImp::LoadText(const char* szXml)
{
    if (!szXml)
        return;
    m_document.Clear();
    m_document.Parse(szXml);
}
