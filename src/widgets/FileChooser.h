#pragma once
#include <QString>

class QWidget;

namespace kivo::ui {

// Asks for a file to save to or to open. The window's is the system's file dialog; tests hand
// in their own, so that no dialog waits for a person.
class FileChooser {
  public:
    virtual ~FileChooser() = default;
    // The file chosen, or empty when the choice was cancelled.
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& suggested,
                                 const QString& filter) = 0;
    virtual QString openFileName(QWidget* parent, const QString& caption,
                                 const QString& filter) = 0;
};

// The system's file dialog.
class DialogFileChooser final : public FileChooser {
  public:
    QString saveFileName(QWidget* parent, const QString& caption, const QString& suggested,
                         const QString& filter) override;
    QString openFileName(QWidget* parent, const QString& caption, const QString& filter) override;
};

}  // namespace kivo::ui
