#pragma once
#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace kivo {

// One stop request (Ctrl-C, SIGTERM, a production tile or window closed) that the lines it was
// given to hear at once, on their own threads. A port table given the token ends a running wait
// the moment it is requested, and one on a clock that does not wait (tests) finds it before the
// next wait; the exchange then ends between frames, as with a closed port.
class StopToken {
  public:
    bool requested() const { return requested_; }
    // From any thread, any number of times; the registered wake-ups are posted to their threads.
    void request();

    // `wake` runs on `context`'s thread once a stop is requested (at once when it already was),
    // until unsubscribed.
    int subscribe(QObject* context, std::function<void()> wake);
    void unsubscribe(int subscription);

  private:
    struct Entry {
        QPointer<QObject> context;
        std::function<void()> wake;
    };
    std::atomic<bool> requested_{false};
    std::mutex mutex_;
    std::map<int, Entry> entries_;
    int next_ = 0;
};

}  // namespace kivo
