#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace kivo::test {

// A program the tests start: its standard input and output on pipes held here (or its output
// discarded), its standard error the test's own. Started with posix_spawn rather than QProcess,
// whose vfork-style start leaves ThreadSanitizer blind to the test process's locking from then on
// (make tsan runs the tests that start programs).
class ChildProcess {
  public:
    enum class Output { Piped, Discarded };

    ChildProcess() = default;
    ChildProcess(const QString& program, const QStringList& arguments,
                 Output output = Output::Piped) {
        start(program, arguments, output);
    }
    ~ChildProcess() {
        kill();
        closeFd(input_);
        closeFd(output_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start(const QString& program, const QStringList& arguments,
               Output output = Output::Piped) {
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if (::pipe2(in, O_CLOEXEC) != 0 ||
            (output == Output::Piped && ::pipe2(out, O_CLOEXEC) != 0)) {
            error_ = QStringLiteral("pipe: ") + QString::fromLocal8Bit(std::strerror(errno));
            for (int fd : {in[0], in[1], out[0], out[1]}) closeFd(fd);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        if (output == Output::Piped)
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // The child gets the default SIGPIPE whatever this process does with it.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

        const std::string path = program.toStdString();
        std::vector<std::string> words{path};
        for (const QString& a : arguments) words.push_back(a.toStdString());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        // A program named without a folder is looked for in PATH.
        const int failed =
            program.contains(QLatin1Char('/'))
                ? posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv.data(), environ)
                : posix_spawnp(&pid_, path.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        closeFd(in[0]);
        closeFd(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (failed != 0) {
            pid_ = -1;
            error_ =
                "cannot start " + program + ": " + QString::fromLocal8Bit(std::strerror(failed));
            return false;
        }
        // A write to a child that has gone fails rather than ending the test.
        ::signal(SIGPIPE, SIG_IGN);
        pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        return true;
    }

    bool started() const { return pid_ > 0; }
    QString error() const { return error_; }

    // Waits at most `ms` for a whole line on its standard output; the line without its end.
    bool readLine(QByteArray& line, int ms) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            if (const qsizetype end = buffer_.indexOf('\n'); end >= 0) {
                line = buffer_.left(end);
                buffer_.remove(0, end + 1);
                return true;
            }
            const int left = ms - static_cast<int>(t.elapsed());
            if (output_ < 0 || left <= 0) return false;
            pollfd p{output_, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(output_, chunk, sizeof chunk);
            if (n <= 0) {
                closeFd(output_);
                continue;
            }
            buffer_.append(chunk, n);
        }
    }
    // What it wrote that was not read as a line yet, and everything up to its end.
    QByteArray readRest(int ms) {
        QByteArray line;
        QByteArray all;
        while (readLine(line, ms)) all += line + '\n';
        all += buffer_;
        buffer_.clear();
        return all;
    }

    bool write(const QByteArray& bytes) {
        qsizetype done = 0;
        while (input_ >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(input_, bytes.constData() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += n;
        }
        return done == bytes.size();
    }
    void closeInput() { closeFd(input_); }

    // Waits at most `ms` for it to end.
    bool waitForExit(int ms) {
        if (pid_ <= 0) return reaped_;
        if (pidFd_ >= 0) {
            pollfd p{pidFd_, POLLIN, 0};
            ::poll(&p, 1, ms);
        }
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, pidFd_ >= 0 ? WNOHANG : 0);
        if (r != pid_) return false;
        reap(status);
        return true;
    }
    bool exitedNormally() const { return reaped_ && WIFEXITED(status_); }
    int exitCode() const { return exitedNormally() ? WEXITSTATUS(status_) : -1; }
    pid_t pid() const { return pid_; }

    // Ends it at once (SIGKILL), as an unplugged device would go away, and waits for it.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reap(status);
    }

  private:
    static void closeFd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    void reap(int status) {
        status_ = status;
        reaped_ = true;
        pid_ = -1;
        closeFd(pidFd_);
    }

    pid_t pid_ = -1;
    int pidFd_ = -1;
    int input_ = -1;
    int output_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    QByteArray buffer_;
    QString error_;
};

}  // namespace kivo::test
