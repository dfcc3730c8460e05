#pragma once
#include <QByteArray>
#include <QString>
#include <memory>

namespace kivo::cli::platform {

// The few operating-system calls the command line needs, behind one small interface; this file's
// Linux implementation is PlatformPosix.cpp (a Windows port needs a console control handler,
// _isatty and FlushFileBuffers there).

// SIGINT and SIGTERM write a byte to a pipe whose read end is returned (-1: none); a second one
// ends the process at once with 130. SIGPIPE and SIGHUP are ignored: a closed standard output or
// terminal must not end the units' runs.
int installSignalPipe();
// Empties the signal pipe; whether a signal had come.
bool takeSignal(int fd);

bool isTerminal(int fd);
// The terminal's width in columns; 80 when it cannot be told.
int columns(int fd);

// Writes all of the bytes to a file descriptor; the system's reason when it cannot.
QString writeAll(int fd, const QByteArray& bytes);

// A file that lines are appended to, each kept on the disk before the next (fsync). A line that
// cannot be written whole is taken back, so the file only ever holds complete lines.
class DurableAppend {
  public:
    virtual ~DurableAppend() = default;
    // The system's reason when the line could not be kept; empty when it was.
    virtual QString append(const QByteArray& line) = 0;
};
// Opens (creates) the file for appending; null and the reason when it cannot be.
std::unique_ptr<DurableAppend> openDurableAppend(const QString& path, QString* failure);

}  // namespace kivo::cli::platform
