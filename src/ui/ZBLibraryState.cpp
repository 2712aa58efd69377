/*
 * Keeps the library's shared values in one State, built on first use, with a single mutex guarding
 * all of them. The string accessors go through get and set, which choose the field by member
 * pointer.
 */
#include "ui/ZBLibraryState.h"

#include <mutex>

namespace {

struct State {
    std::mutex lock;
    QApplication* app = nullptr;
    QString appDir;
    QString skinDir;
    QString styleSheet;
};

State& state()
{
    // Built once even when threads race here, and ready for callers that run during static
    // initialization.
    static State s;
    return s;
}

QString get(const QString State::*member)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The return value is copied before the guard unlocks, so a later set cannot disturb it.
    return s.*member;
}

void set(QString State::*member, const QString& value)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.*member = value;
}

} // namespace

namespace ZBLibraryState {

QApplication* Application()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.app;
}

void SetApplication(QApplication* app)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.app = app;
}

QString AppDirPath()
{
    return get(&State::appDir);
}
void SetAppDirPath(const QString& path)
{
    set(&State::appDir, path);
}
QString SkinDirectory()
{
    return get(&State::skinDir);
}
void SetSkinDirectory(const QString& folder)
{
    set(&State::skinDir, folder);
}
QString StyleSheetPath()
{
    return get(&State::styleSheet);
}
void SetStyleSheetPath(const QString& path)
{
    set(&State::styleSheet, path);
}

} // namespace ZBLibraryState
