// The library's process-wide values: the application object, the application
// folder, the skin folder and the style sheet path.
#pragma once
#include <QString>

class QApplication;

namespace ZBLibraryState {

QApplication* Application();
void SetApplication(QApplication* app);

QString AppDirPath();
void SetAppDirPath(const QString& path);

QString SkinDirectory();
void SetSkinDirectory(const QString& folder);

QString StyleSheetPath();
void SetStyleSheetPath(const QString& path);

} // namespace ZBLibraryState
