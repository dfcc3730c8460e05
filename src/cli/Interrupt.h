#pragma once
#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace kivo::cli {

// A stop request (Ctrl-C) that every port's thread hears at once: each registers what wakes its
// waits, and that runs in its own thread's event loop.
class Interrupt {
  public:
    bool requested() const { return requested_; }
    // From any thread; the registered wake-ups are posted to their threads.
    void request();

    // `wake` runs on `context`'s thread once a stop is requested (at once when it already was),
    // until the returned token is dropped.
    int subscribe(QObject* context, std::function<void()> wake);
    void unsubscribe(int token);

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

}  // namespace kivo::cli
