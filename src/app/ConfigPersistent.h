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

class CConfigXMLPersistImp : public IConfigPersistent {
public:
    // Reads "config.xml" from the current directory when it can be opened;
    // the argument is not used.
    explicit CConfigXMLPersistImp(const char* szUnused = "");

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
};
