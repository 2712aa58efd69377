// Interface texts: English keys looked up in the language file beside the
// program ("/Lang_<id>.xml"), and the Qt translation of Qt's own texts
// ("/Qt_Lang_<id>.qm").
#pragma once
#include <functional>
#include <map>
#include <string>

// The interface language: 0 English, 1 Simplified Chinese. Fixed for the run.
int GetLanguageId();

// The text of the key in the current language, or the key itself. The result
// lives in one of five shared buffers and stays valid for five further calls.
// GUI thread only.
const wchar_t* GetLangString(const wchar_t* szKey);

// Installs "/Qt_Lang_<id>.qm" from the program's folder in place of the one it
// installed before; a file that does not load changes nothing. Always true.
bool LoadQtLanguage();

// The lookup behind GetLangString: the file named by the path source is read
// on the first call. A file that cannot be read or parsed is not tried again
// under the same path: its keys stand for their texts for the rest of the run.
class CLangTable {
public:
    static const int kRingSize = 5;
    static const int kTextCapacity = 1024;

    explicit CLangTable(std::function<std::string()> pathSource);
    CLangTable(const CLangTable&) = delete;
    CLangTable& operator=(const CLangTable&) = delete;

    const wchar_t* Lookup(const wchar_t* szKey);
    bool IsLoaded() const { return m_bLoaded; }

private:
    bool Load();

    std::function<std::string()> m_pathSource;
    std::map<std::wstring, std::wstring> m_table;
    bool m_bLoaded = false;
    // The path last read (or tried), whatever came of it.
    bool m_bTried = false;
    std::string m_strTriedPath;
    wchar_t m_ring[kRingSize][kTextCapacity] = {};
    int m_nRingIndex = 0;
};

// Installs the translation file in place of the one installed by the last
// successful call; false when the file did not load.
bool InstallQtTranslation(const std::string& strPath);

// The program's folder in the local 8-bit code page.
std::string GetAppDirLocal8Bit();
