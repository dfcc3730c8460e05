/*
 * Appends each result to the record file as one durable line, stamped with the UTC time, the host
 * name and the version.
 */
#include "cli/Recorder.h"

#include <QDateTime>
#include <QHostInfo>

#include "cli/Cli.h"
#include "cli/Render.h"

namespace kivo::cli {

Recorder::Recorder(const QString& path) : path_(path) {
    // An open failure is kept and returned by every later add.
    if (!path_.isEmpty()) file_ = platform::openDurableAppend(path_, &failure_);
}

QString Recorder::add(const Result& result) {
    // No file means either no path was given or the open failed.
    if (!file_) return failure_;
    return file_->append(recordLine(result, QDateTime::currentDateTimeUtc(),
                                    QHostInfo::localHostName(), QString::fromLatin1(kVersion)));
}

}  // namespace kivo::cli
