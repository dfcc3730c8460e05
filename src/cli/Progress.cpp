/*
 * Builds the single progress line from each port's live PortProgress. Each of three forms is tried
 * in turn, widest first, until the line fits the terminal. Ports that are done are left out. A
 * port between units shows its phase or its port problem; otherwise it shows its visit step, its
 * flash packets or its captured notes.
 */
#include "cli/Progress.h"

#include <cmath>

#include "flash/FlashUpload.h"

namespace kivo::cli {

ProgressLine::ProgressLine(QStringList devices, int total)
    : devices_(std::move(devices)), total_(total) {
    // unique_ptr because PortProgress holds atomics and a mutex and cannot be moved inside a
    // vector; index i matches devices_[i].
    for (int i = 0; i < devices_.size(); ++i) ports_.push_back(std::make_unique<PortProgress>());
}

QString ProgressLine::render(double now, int columns) const {
    // Widest form first; a narrower one when all ports do not fit.
    for (int form = 0; form < 3; ++form) {
        QStringList parts;
        for (int i = 0; i < devices_.size(); ++i) {
            const PortProgress& p = *ports_[static_cast<std::size_t>(i)];
            if (p.done) continue;
            const double elapsed = now - p.started;
            QString name =
                form < 2 ? devices_[i].section(QLatin1Char('/'), -1) : QString::number(i + 1);
            // The waiting phase is shown only outside a visit step, and a port problem replaces
            // the phase text while it lasts.
            if (const char* waiting = p.waiting; waiting && p.step < 0) {
                const QString problem = p.problem();
                parts << name + QLatin1Char(' ') +
                             (problem.isEmpty() ? QString::fromLatin1(waiting) : problem);
                continue;
            }
            if (p.step >= 0) {
                // Steps count from 0 internally: step 2 of 5 is shown as "3/5".
                name += QStringLiteral(" %1/%2").arg(p.step + 1).arg(p.steps.load());
                if (form < 2) name += QLatin1Char(' ') + QLatin1String(p.stepName.load());
                if (p.packets < 0) {
                    parts << name;
                    continue;
                }
            }
            if (p.packets >= 0) {
                const int done = p.packets;
                const double left = flashSecondsLeft(elapsed, done);
                if (form == 0)
                    parts << QStringLiteral("%1 %2/%3 %4 s, %5 s left")
                                 .arg(name)
                                 .arg(done)
                                 .arg(total_)
                                 .arg(std::lround(elapsed))
                                 .arg(std::lround(left));
                else
                    parts << QStringLiteral("%1 %2%").arg(name).arg(100 * done / total_);
            } else if (p.notes >= 0) {
                parts << (form == 0 ? QStringLiteral("%1 notes %2, %3 s")
                                          .arg(name)
                                          .arg(p.notes.load())
                                          .arg(std::lround(elapsed))
                                    : QStringLiteral("%1 %2").arg(name).arg(p.notes.load()));
            }
        }
        const QString line = parts.join(form == 0 ? QStringLiteral(" | ") : QStringLiteral(" "));
        // A fitting line must be shorter than the width, leaving the last column free; form 2 is
        // always returned, cut to columns - 1 (79 on an 80-column terminal).
        if (line.size() < columns || form == 2) return line.left(std::max(0, columns - 1));
    }
    return {};
}

}  // namespace kivo::cli
