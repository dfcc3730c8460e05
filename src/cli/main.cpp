// kivo: the command line for production lines; everything but the process is in kivo_cli.
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdio>
#include <memory>

#include "cli/Cli.h"

namespace {
QtMessageHandler qtsOwn = nullptr;

// Qt's own remarks while it sets up the platform for drawing pages ("XDG_RUNTIME_DIR not set,
// defaulting to ...") are no business of the person at the command line: only a fatal one is
// said.
void onlyFatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) return;
    if (qtsOwn)
        qtsOwn(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}
}  // namespace

int main(int argc, char** argv) {
    QStringList words;
    for (int i = 1; i < argc; ++i) words << QString::fromLocal8Bit(argv[i]);
    // Only a command that draws pages loads the fonts and a platform, offscreen unless one is
    // named: every other runs without a display as it always did.
    std::unique_ptr<QCoreApplication> app;
    if (kivo::cli::drawsPages(words)) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        qtsOwn = qInstallMessageHandler(onlyFatal);
        app = std::make_unique<QGuiApplication>(argc, argv);
        qInstallMessageHandler(qtsOwn);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("kivo"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kivo::cli::kVersion));
    return kivo::cli::runProcess(QCoreApplication::arguments().mid(1));
}
