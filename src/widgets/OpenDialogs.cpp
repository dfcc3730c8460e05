#include "widgets/OpenDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>

namespace kivo::ui {

void dismissOpenDialogs() {
    // Each once, the innermost first: a dialog may open another while it closes, and one that
    // refuses to close must not hold the others.
    QList<QPointer<QDialog>> open;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
            open.prepend(dialog);
    for (const QPointer<QDialog>& dialog : open)
        if (dialog && dialog->isVisible()) dialog->reject();
}

}  // namespace kivo::ui
