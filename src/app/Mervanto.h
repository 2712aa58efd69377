// A plain main window made from an interface-designer form: menu bar, tool
// bar, central widget and status bar. The program's real main window is built
// through the UI control library; this class is offered for other users.
#pragma once
#include <QMainWindow>

class QMenuBar;
class QStatusBar;
class QToolBar;
class QWidget;

// The form's widgets; the window owns them as their Qt parent.
class MervantoForm {
public:
    QMenuBar* menuBar = nullptr;
    QToolBar* mainToolBar = nullptr;
    QWidget* centralWidget = nullptr;
    QStatusBar* statusBar = nullptr;

    void setupUi(QMainWindow* pWindow);
    void retranslateUi(QMainWindow* pWindow);
};

class Mervanto : public QMainWindow {
    Q_OBJECT

public:
    explicit Mervanto(QWidget* pParent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~Mervanto() override;

    const MervantoForm& Form() const { return m_ui; }

private:
    MervantoForm m_ui;
};
