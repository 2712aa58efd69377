#include "app/ConfigPersistent.h"

#include <QByteArray>
#include <QStandardPaths>
#include <QString>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app/ProgramPlace.h"
#include "app/TextConvert.h"
#include "app/XmlGuard.h"

namespace {

std::string ToLocal(const wchar_t* szText)
{
    CWideToNarrow narrow(szText, 0);
    return narrow.Get() ? std::string(narrow.Get()) : std::string();
}

std::mutex g_pathLock;
std::string g_strConfigPath;

std::string AppDir()
{
    return ToLocal(ProgramFolderPath().c_str());
}

// The program's folder takes the settings and the default output when the
// program may write there (and may replace a settings file already there);
// an installed program's folder never does, even for a user who could write it.
bool AppDirWritable()
{
    if (ProgramInstalled())
        return false;
    std::string strDir = AppDir();
    if (strDir.empty() || ::access(strDir.c_str(), W_OK | X_OK) != 0)
        return false;
    std::string strFile = strDir + "/config.xml";
    return ::access(strFile.c_str(), F_OK) != 0 || ::access(strFile.c_str(), W_OK) == 0;
}

} // namespace

std::string ConfigFilePath()
{
    {
        std::lock_guard<std::mutex> guard(g_pathLock);
        if (!g_strConfigPath.empty())
            return g_strConfigPath;
    }
    return ConfigFilePathFor(AppDir(), AppDirWritable());
}

std::string ConfigFilePathFor(const std::string& strAppDir, bool bAppDirWritable)
{
    if (bAppDirWritable)
        return strAppDir + "/config.xml";
    // An unset or relative XDG_CONFIG_HOME is ignored, as the base directory rules say.
    const char* szConfigHome = std::getenv("XDG_CONFIG_HOME");
    std::string strBase;
    if (szConfigHome && szConfigHome[0] == '/')
        strBase = szConfigHome;
    else if (const char* szHome = std::getenv("HOME"))
        strBase = std::string(szHome) + "/.config";
    else
        strBase = "/tmp";
    return strBase + "/Mervanto/config.xml";
}

std::string ConfigReadPath()
{
    {
        std::lock_guard<std::mutex> guard(g_pathLock);
        if (!g_strConfigPath.empty())
            return g_strConfigPath;
    }
    return ConfigReadPathFor(AppDir(), ConfigFilePath());
}

std::string ConfigReadPathFor(const std::string& strAppDir, const std::string& strSavePath)
{
    if (::access(strSavePath.c_str(), F_OK) == 0 || strAppDir.empty())
        return strSavePath;
    const std::string strBeside = strAppDir + "/config.xml";
    return ::access(strBeside.c_str(), R_OK) == 0 ? strBeside : strSavePath;
}

std::string KeepFileAside(const std::string& strPath)
{
    for (int i = 1; i < 1000; ++i) {
        std::string strAside = strPath + ".unreadable";
        if (i > 1)
            strAside += "-" + std::to_string(i);
        // Never over a file already there (an earlier damaged one).
        if (::renameat2(AT_FDCWD, strPath.c_str(), AT_FDCWD, strAside.c_str(), RENAME_NOREPLACE) ==
            0)
            return strAside;
        if (errno == EEXIST)
            continue;
        // A file system without the flag: a new link cannot replace either.
        if (errno != EINVAL && errno != ENOSYS)
            return std::string();
        if (::link(strPath.c_str(), strAside.c_str()) == 0) {
            ::unlink(strPath.c_str());
            return strAside;
        }
        if (errno != EEXIST)
            return std::string();
    }
    return std::string();
}

void SetConfigFilePath(const std::string& strPath)
{
    std::lock_guard<std::mutex> guard(g_pathLock);
    g_strConfigPath = strPath;
}

std::wstring DefaultOutputDirectory()
{
    if (AppDirWritable())
        return ProgramFolderPath() + L"/Video";
    QString strVideos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (strVideos.isEmpty())
        strVideos = QStandardPaths::writableLocation(QStandardPaths::HomeLocation) +
                    QStringLiteral("/Videos");
    return strVideos.toStdWString();
}

CConfigXMLPersistImp::CConfigXMLPersistImp(const char* szPath)
    : m_strFileName(szPath && *szPath ? szPath : ConfigFilePath())
{
    // No file yet is the first start: defaults without a message.
    if (::access(m_strFileName.c_str(), F_OK) != 0)
        return;
    bool bRefused = false;
    if (LoadXmlFile(m_document, m_strFileName, m_strLoadError, &bRefused) || bRefused)
        return;
    // Not whole XML (cut short, say): the elements read before the damage
    // are whole, and their values are kept; an element cut inside its value
    // has no value and keeps its default.
    std::string strText;
    if (FILE* pFile = std::fopen(m_strFileName.c_str(), "rb")) {
        char buffer[65536];
        size_t nRead = 0;
        while ((nRead = std::fread(buffer, 1, sizeof buffer, pFile)) > 0 &&
               strText.size() + nRead <= kMaxXmlBytes)
            strText.append(buffer, nRead);
        std::fclose(pFile);
    }
    m_document.Clear();
    if (!strText.empty())
        m_document.Parse(strText.c_str());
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
    // A text that is not UTF-8 (a folder name copied from another system)
    // would become other characters, and so another folder: refused.
    const QByteArray raw(szValue);
    if (QString::fromUtf8(raw).toUtf8() != raw) {
        m_refusedKeys.push_back(szKey ? szKey : L"");
        return strDefault;
    }
    CNarrowToWide wide(szValue, 65001);
    return wide.Get() ? std::wstring(wide.Get()) : strDefault;
}

void CConfigXMLPersistImp::LoadText(const char* szXml)
{
    if (!szXml)
        return;
    m_document.Clear();
    if (XmlNestingDepth(szXml, std::strlen(szXml), kMaxXmlDepth) > kMaxXmlDepth) {
        m_strLoadError = "settings nested deeper than the program reads; not used";
        return;
    }
    m_document.Parse(szXml);
}
