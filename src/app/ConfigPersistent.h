// Reading typed settings out of config.xml: the interface the configuration
// registry loads through, and its TinyXML implementation.
#pragma once
#include <string>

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
// The output folder used until one is chosen: "Video" in the program's folder
// when that folder can be written, else the user's videos folder.
std::wstring DefaultOutputDirectory();

class CConfigXMLPersistImp : public IConfigPersistent {
public:
    // Reads the settings file (ConfigFilePath() when the path is empty). A
    // file that cannot be read, is nested deeper than the settings ever are or
    // is not XML leaves every setting at its default, with a message.
    explicit CConfigXMLPersistImp(const char* szPath = "");
    // Why the file was not used; empty when it was, or when there was none.
    const std::string& GetLoadError() const { return m_strLoadError; }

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
};
