/*
 * Backs the platform interface with POSIX calls. Signals turn into bytes on a pipe that the event
 * loop reads with takeSignal. Writes to a descriptor loop until every byte is out. Durable appends
 * fsync each line and truncate back to the old size when a line fails, so only whole lines remain.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "cli/Platform.h"

namespace kivo::cli::platform {

namespace {
int signalWrite = -1;
std::atomic<int> signalsSeen{0};

// Runs as a signal handler, so it uses only an atomic counter, write and _exit. fetch_add returns
// the earlier count: the first signal sees 0 and writes its byte, and any later one ends the
// process with 130.
void onSignal(int) {
    // The second Ctrl-C: whatever runs, end now.
    if (signalsSeen.fetch_add(1) > 0) ::_exit(130);
    const char c = 1;
    // The pipe is non-blocking, so a full pipe cannot stall the handler; a byte already waiting
    // there is enough to report the stop.
    [[maybe_unused]] const auto n = ::write(signalWrite, &c, 1);
}

QString reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
}  // namespace

int installSignalPipe() {
    int fds[2];
    // O_NONBLOCK on both ends keeps the handler's write from blocking and lets takeSignal's read
    // loop end once the pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    signalWrite = fds[1];
    struct sigaction interrupt {};
    interrupt.sa_handler = onSignal;
    sigemptyset(&interrupt.sa_mask);
    sigaction(SIGINT, &interrupt, nullptr);
    sigaction(SIGTERM, &interrupt, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGHUP, &ignore, nullptr);
    return fds[0];
}

// Reads until read returns 0 or -1 (EAGAIN once empty), so several signals that came together
// count as one.
bool takeSignal(int fd) {
    char buffer[16];
    bool any = false;
    while (::read(fd, buffer, sizeof buffer) > 0) any = true;
    return any;
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

int columns(int fd) {
    winsize size{};
    // A terminal that reports no width gives ws_col 0, which falls back to 80 like a failed ioctl.
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

QString writeAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    auto left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes is reported as EIO rather than retried, so the loop cannot spin
        // forever.
        if (n <= 0) return reason(n < 0 ? errno : EIO);
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

namespace {
class PosixAppend final : public DurableAppend {
  public:
    explicit PosixAppend(int fd) : fd_(fd) {}
    ~PosixAppend() override { ::close(fd_); }
    PosixAppend(const PosixAppend&) = delete;
    PosixAppend& operator=(const PosixAppend&) = delete;

    QString append(const QByteArray& line) override {
        struct stat before {};
        // The size is taken only for a regular file, because a pipe or terminal cannot be
        // truncated back.
        const bool sized = ::fstat(fd_, &before) == 0 && S_ISREG(before.st_mode);
        QString failure = writeAll(fd_, line);
        // EINVAL means the descriptor does not support syncing; the line then counts as kept.
        if (failure.isEmpty() && ::fsync(fd_) != 0 && errno != EINVAL) failure = reason(errno);
        // A line cut short by a full disk is taken back: readers see whole lines only.
        if (!failure.isEmpty() && sized) {
            [[maybe_unused]] const int r = ::ftruncate(fd_, before.st_size);
        }
        return failure;
    }

  private:
    int fd_;
};
}  // namespace

std::unique_ptr<DurableAppend> openDurableAppend(const QString& path, QString* failure) {
    // O_APPEND puts every write at the current end of the file; a new file gets mode 0644,
    // narrowed by the umask.
    const int fd =
        ::open(path.toLocal8Bit().constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (failure) *failure = reason(errno);
        return nullptr;
    }
    return std::make_unique<PosixAppend>(fd);
}

}  // namespace kivo::cli::platform
