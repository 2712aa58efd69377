/*
 * Builds an empty main window in code: the constructor has the form create the four widgets, set
 * the title and connect slots by name. Each widget gets the window as its Qt parent, which deletes
 * it, so the destructor has nothing to free.
 */
#include "app/Mervanto.h"

#include <QCoreApplication>
#include <QMenuBar>
#include <QMetaObject>
#include <QStatusBar>
#include <QToolBar>

void MervantoForm::setupUi(QMainWindow* pWindow)
{
    // A name the caller has already given is kept.
    if (pWindow->objectName().isEmpty())
        pWindow->setObjectName("MervantoClass");
    pWindow->resize(600, 400);
    menuBar = new QMenuBar(pWindow);
    menuBar->setObjectName("menuBar");
    pWindow->setMenuBar(menuBar);
    mainToolBar = new QToolBar(pWindow);
    mainToolBar->setObjectName("mainToolBar");
    pWindow->addToolBar(mainToolBar);
    centralWidget = new QWidget(pWindow);
    centralWidget->setObjectName("centralWidget");
    pWindow->setCentralWidget(centralWidget);
    statusBar = new QStatusBar(pWindow);
    statusBar->setObjectName("statusBar");
    pWindow->setStatusBar(statusBar);

    retranslateUi(pWindow);
    // Matches slots to child widgets by object name, so it must follow the naming above.
    QMetaObject::connectSlotsByName(pWindow);
}

void MervantoForm::retranslateUi(QMainWindow* pWindow)
{
    pWindow->setWindowTitle(QCoreApplication::translate("MervantoClass", "Mervanto", nullptr));
}

Mervanto::Mervanto(QWidget* pParent, Qt::WindowFlags flags) : QMainWindow(pParent, flags)
{
    m_ui.setupUi(this);
}

Mervanto::~Mervanto() {}
