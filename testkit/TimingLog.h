#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kivo::test {

// kivo-sim's timing log (--timing PATH) through a FIFO, drained by a thread as it comes so the
// simulator never blocks on it, each line kept: "rx T HEX" for what the simulator read from the
// tool, "txend T" when its last queued byte went out, "note T". Tests wait on these lines
// instead of on the clock.
class TimingLog {
  public:
    struct Line {
        QString kind;  // "rx", "txend", "note"
        double time = 0;
        QString bytes;  // rx: "03 FD B5 B5"
    };
    explicit TimingLog(const QString& dir) : path_(dir + "/timing.fifo") {
        ::unlink(path_.toLocal8Bit().constData());
        ::mkfifo(path_.toLocal8Bit().constData(), 0600);
        fd_ = ::open(path_.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
        reader_ = std::thread([this] { drain(); });
    }
    ~TimingLog() {
        stop_ = true;
        reader_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    TimingLog(const TimingLog&) = delete;
    TimingLog& operator=(const TimingLog&) = delete;

    // What to give kivo-sim's --timing.
    QString path() const { return path_; }
    // Blocks until `done` holds for the lines so far, or `ms` pass.
    bool waitFor(const std::function<bool(const std::vector<Line>&)>& done, int ms = 20000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done(lines_); });
    }
    std::vector<Line> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

  private:
    void drain() {
        QByteArray pending;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;  // bounded, to hear the stop
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) continue;
            pending += QByteArray(buffer, static_cast<int>(n));
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto nl = pending.indexOf('\n'); nl >= 0; nl = pending.indexOf('\n')) {
                const QString text = QString::fromLatin1(pending.left(nl));
                pending.remove(0, nl + 1);
                lines_.push_back({text.section(' ', 0, 0), text.section(' ', 1, 1).toDouble(),
                                  text.section(' ', 2)});
            }
            changed_.notify_all();
        }
    }

    QString path_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Line> lines_;
    std::thread reader_;
};

// Every byte the simulator read, in order: "03 FD B5 B5 03 FD ...", each followed by a blank.
inline QString bytesRead(const std::vector<TimingLog::Line>& lines) {
    QString out;
    for (const TimingLog::Line& l : lines)
        if (l.kind == QLatin1String("rx")) out += l.bytes + QLatin1Char(' ');
    return out;
}

}  // namespace kivo::test
