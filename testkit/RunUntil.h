#pragma once
#include <QApplication>
#include <QElapsedTimer>
#include <functional>

namespace kivo::test {

// Runs the event loop until `done` holds (real time passing on other threads: visits, a
// station's exchanges), at most `ms`. Whether it holds.
inline bool runEventsUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

}  // namespace kivo::test
