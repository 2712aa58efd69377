// Where the program is and where its run-time files (language files, skin,
// style sheet) are: beside it in a build tree, under share/ when installed.
#pragma once
#include <string>

// The folder a program without a Qt application gives at start (its own).
void SetProgramFolder(const std::wstring& strFolder);
// The running application's folder, else the one set; empty when neither.
std::wstring ProgramFolderPath();
// True when the run-time files sit in the installed data folder
// (KAVRO_DATA_FROM_BIN relative to the program): then nothing is written
// beside the program.
bool ProgramInstalled();
// The installed data folder when there is one, else the program's folder.
std::wstring ProgramDataFolder();
