/*
 * Turns a line's failures and open notes into words, with one text per fault kind, and bundles
 * these texts as the wire trace's TraceWords.
 */
#include "words/LineWords.h"

#include <QStringList>

namespace kivo {

QString lineFailureText(const LineFailure& f) {
    switch (f.kind) {
        case LineFault::None: return {};
        // A system failure shows the system's own words as they are.
        case LineFault::System: return f.systemText;
        case LineFault::NoDevice: return QStringLiteral("no device is listed for it");
        case LineFault::Interrupted: return QStringLiteral("interrupted");
        case LineFault::NoUsbAdapter:
            return QStringLiteral("no USB adapter with serial number %1").arg(f.subject);
        case LineFault::SeveralUsbAdapters:
            // %1 is the count; the two-argument arg then fills %2 with the serial and %3 with the
            // device list, so two adapters give "2 adapters with serial number A1: /dev/ttyUSB0,
            // /dev/ttyUSB1".
            return QStringLiteral("%1 adapters with serial number %2: %3")
                .arg(f.devices.size())
                .arg(f.subject, f.devices.join(QStringLiteral(", ")));
        case LineFault::Busy:
            return QStringLiteral("Device or resource busy (held by another program)");
        case LineFault::HungUp: return QStringLiteral("the device hung up");
        case LineFault::ServerClosed: return QStringLiteral("the server closed the connection");
        case LineFault::NotAnAddress:
            // The subject is set in front of HOST:PORT as given.
            return QStringLiteral("not a %1HOST:PORT address").arg(f.subject);
        case LineFault::NoConnection:
            // wanted is the time waited, written in seconds.
            return QStringLiteral("no connection within %1 s").arg(f.wanted);
        case LineFault::ComPortRefused: return QStringLiteral("the server refused COM-PORT-OPTION");
        case LineFault::ServerBaudRate:
            return QStringLiteral("the server set %1 baud instead of %2").arg(f.got).arg(f.wanted);
        case LineFault::ServerDataBits:
            return QStringLiteral("the server set %1 data bits instead of %2")
                .arg(f.got)
                .arg(f.wanted);
        case LineFault::ServerParity:
            return QStringLiteral("the server set parity %1 instead of %2")
                .arg(f.got)
                .arg(f.wanted);
        case LineFault::ServerStopSize:
            return QStringLiteral("the server set stop size %1 instead of %2")
                .arg(f.got)
                .arg(f.wanted);
        case LineFault::NoComPortAnswer:
            return QStringLiteral("no COM-PORT-OPTION answer within %1 s").arg(f.wanted);
    }
    // A kind outside the cases above falls back to the system text.
    return f.systemText;
}

QString withHint(const QString& reason) {
    // Matched in any case and anywhere in the reason, so any system text that includes it gets the
    // dialout advice.
    if (reason.contains(QLatin1String("Permission denied"), Qt::CaseInsensitive))
        return reason + QStringLiteral(" — add the user to the dialout group");
    return reason;
}

QString openNoteText(const OpenNote& note) {
    // Each refused setting adds one note; when none was refused the result is empty.
    QStringList notes;
    if (note.lowLatencyRefused)
        notes << QStringLiteral("low latency not set: %1").arg(*note.lowLatencyRefused);
    if (note.latencyTimerRefused)
        notes << QStringLiteral("latency timer %1 not set: %2")
                     .arg(note.latencyTimer, *note.latencyTimerRefused);
    return notes.join(QStringLiteral("; "));
}

TraceWords lineTraceWords() {
    // Only an open failure goes through withHint.
    return {.failure = lineFailureText,
            .openFailure = [](const LineFailure& f) { return withHint(lineFailureText(f)); },
            .openNote = openNoteText};
}

}  // namespace kivo
