// kivo: the command line for production lines; everything but the process is in kivo_cli.
#include <QCoreApplication>

#include "cli/Cli.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kivo"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kivo::cli::kVersion));
    return kivo::cli::runProcess(app.arguments().mid(1));
}
