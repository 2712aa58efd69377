// Answers a file chooser as a user does: types into its name field and presses
// OK. (selectFile leaves the field alone while it has the focus, and whether it
// has it yet when the chooser first runs is up to the window system.)
#pragma once
#include <gtest/gtest.h>

#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QString>

namespace KavroTest {

// bQueued: OK is pressed from the chooser's own event loop, after what runs now.
inline void ChooseTyped(QFileDialog* pChooser, const QString& text, bool bQueued = false)
{
    auto* pName = pChooser->findChild<QLineEdit*>("fileNameEdit");
    if (!pName) {
        ADD_FAILURE() << "the chooser has no name field";
        pChooser->reject();
        return;
    }
    pName->setText(text);
    if (bQueued)
        QMetaObject::invokeMethod(pChooser, "accept", Qt::QueuedConnection);
    else
        static_cast<QDialog*>(pChooser)->accept();
}

} // namespace KavroTest
