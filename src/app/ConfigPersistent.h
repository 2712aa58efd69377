// Reading typed settings out of config.xml: the interface the configuration
// registry loads through, and its TinyXML implementation.
#pragma once
#include <string>
#include <vector>

#include <tinyxml.h>

class IConfigPersistent {
public:
    virtual ~IConfigPersistent() = default;
    // Each getter gives the "value" attribute of <root><section><key/>, or the
    // default when an element or the attribute is missing or does not parse.
    // The flag is not looked at.
    virtual double GetDouble(const wchar_t* szSection, const wchar_t* szKey, double dDefault,
                             int nFlag) = 0;
    virtual int GetLong(const wchar_t* szSection, const wchar_t* szKey, int nDefault,
                        int nFlag) = 0;
    virtual bool GetBool(const wchar_t* szSection, const wchar_t* szKey, bool bDefault,
                         int nFlag) = 0;
    virtual int GetInt(const wchar_t* szSection, const wchar_t* szKey, int nDefault, int nFlag) = 0;
    virtual std::wstring GetString(const wchar_t* szSection, const wchar_t* szKey,
                                   const std::wstring& strDefault) = 0;
    // Parses the text into the document; null is ignored.
    virtual void LoadText(const char* szXml) = 0;
};

// The settings file's one place: config.xml in the program's folder when that
// folder can be written, else $XDG_CONFIG_HOME/Mervanto/config.xml (default
// ~/.config). A path set with SetConfigFilePath (tests) replaces it.
std::string ConfigFilePath();
void SetConfigFilePath(const std::string& strPath);
// The rule behind ConfigFilePath for a given program folder.
std::string ConfigFilePathFor(const std::string& strAppDir, bool bAppDirWritable);
// Where the settings are read from: the file they are saved to when it
// exists, else a config.xml beside the program that the program may not
// write (read-only, or in a read-only folder) as the starting point.
std::string ConfigReadPath();
std::string ConfigReadPathFor(const std::string& strAppDir, const std::string& strSavePath);
// Moves the file to a free name beside it ("config.xml.unreadable", then
// "-2", ...), never over another file; the new path, or empty when it could
// not be moved.
std::string KeepFileAside(const std::string& strPath);
// The output folder used until one is chosen: "Video" in the program's folder
// when that folder can be written, else the user's videos folder.
std::wstring DefaultOutputDirectory();

class CConfigXMLPersistImp : public IConfigPersistent {
public:
    // Reads the settings file (ConfigFilePath() when the path is empty). A
    // file that cannot be read or is nested deeper than the settings ever are
    // leaves every setting at its default, with a message; one that is not
    // whole XML (cut short, damaged) gives the settings it still holds whole.
    explicit CConfigXMLPersistImp(const char* szPath = "");
    // Why the file was not used whole; empty when it was, or when there was none.
    const std::string& GetLoadError() const { return m_strLoadError; }
    // The file exists but could not be read whole.
    bool IsDamaged() const { return !m_strLoadError.empty(); }
    // The keys whose text was refused (not valid UTF-8): their defaults stand.
    const std::vector<std::wstring>& GetRefusedKeys() const { return m_refusedKeys; }

    double GetDouble(const wchar_t* szSection, const wchar_t* szKey, double dDefault,
                     int nFlag) override;
    int GetLong(const wchar_t* szSection, const wchar_t* szKey, int nDefault, int nFlag) override;
    bool GetBool(const wchar_t* szSection, const wchar_t* szKey, bool bDefault, int nFlag) override;
    int GetInt(const wchar_t* szSection, const wchar_t* szKey, int nDefault, int nFlag) override;
    std::wstring GetString(const wchar_t* szSection, const wchar_t* szKey,
                           const std::wstring& strDefault) override;
    void LoadText(const char* szXml) override;

private:
    // The "value" attribute of the key's element, or null.
    const char* FindValue(const wchar_t* szSection, const wchar_t* szKey);

    TiXmlDocument m_document;
    std::string m_strFileName;
    std::string m_strLoadError;
    std::vector<std::wstring> m_refusedKeys;
};
