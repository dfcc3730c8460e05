/*
 * Passes both choices straight to Qt's static QFileDialog functions, which return an empty string
 * on cancel. The open dialog starts with no suggested file.
 */
#include "widgets/FileChooser.h"

#include <QFileDialog>

namespace kivo::ui {

QString DialogFileChooser::saveFileName(QWidget* parent, const QString& caption,
                                        const QString& suggested, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, suggested, filter);
}

QString DialogFileChooser::openFileName(QWidget* parent, const QString& caption,
                                        const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

}  // namespace kivo::ui
