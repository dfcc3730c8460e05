#pragma once
#include <QStringList>

#include "widgets/FileChooser.h"

namespace kivo::test {

// Answers the file dialogs with the file set in `next` (empty: cancelled) and keeps their
// captions.
struct FakeChooser final : ui::FileChooser {
    QString next;
    QStringList asked;
    QString saveFileName(QWidget*, const QString& caption, const QString&,
                         const QString&) override {
        asked << caption;
        return next;
    }
    QString openFileName(QWidget*, const QString& caption, const QString&) override {
        asked << caption;
        return next;
    }
};

}  // namespace kivo::test
