#pragma once
#include <QStringList>

#include "cli/Io.h"

namespace kivo::cli {

inline constexpr const char* kVersion = KIVO_VERSION;  // the project's, from the build

// The whole command line on the given words (without the program's name): parses, checks,
// runs the command on each port on its own thread, prints each result as it comes, keeps the
// records; the exit status. Needs a QCoreApplication.
int run(const QStringList& words, Io& io);

// Whether the words run a command that draws pages (report): the process then needs a
// QGuiApplication, made before anything else of Qt; words that do not parse need none.
bool drawsPages(const QStringList& words);

// The process's own surroundings: standard output and error, the terminal, $KIVO_PORTS and the
// signal pipe.
int runProcess(const QStringList& words);

}  // namespace kivo::cli
