// flash_run: one full programming run through kivo-sim on a pseudo-terminal, paced at 19200 baud,
// with an acceptor that answers at once. Prints the wall time against the line floor (every byte
// that crossed the line at 1/1920 s) and the CPU time this process used.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "BenchSupport.h"
#include "TestFixture.h"
#include "flash/FlashUpload.h"
#include "flash/FlashWords.h"
#include "line/EventWait.h"
#include "line/PortTable.h"
#include "line/QtSerialLine.h"

using namespace kivo;

namespace {

// Each byte costs ten bit times, so 1/1920 s; for example 3000 bytes in all give a line floor of
// 3000 / 1920 = 1.5625 s.
constexpr double kByteTime = 1.0 / 1920.0;  // 19200 baud, start + 8 data + stop bits

// Counts every byte that crosses the line, both ways.
class CountingLine final : public Line {
  public:
    // Wraps another Line and passes every call through to it, adding up the bytes written in sent
    // and the bytes read in received; main reads both counters after the run to work out the line
    // floor.
    explicit CountingLine(std::unique_ptr<Line> inner) : inner_(std::move(inner)) {}
    long long sent = 0;
    long long received = 0;

    bool open() override { return inner_->open(); }
    void close() override { inner_->close(); }
    bool isOpen() const override { return inner_->isOpen(); }
    bool write(const Bytes& bytes) override {
        sent += static_cast<long long>(bytes.size());
        return inner_->write(bytes);
    }
    int bytesWaiting() override { return inner_->bytesWaiting(); }
    Bytes readAll() override {
        Bytes b = inner_->readAll();
        received += static_cast<long long>(b.size());
        return b;
    }
    // Input that is dropped still crossed the line, so it is read out and counted before the inner
    // line discards it.
    void discardInput() override {
        received += static_cast<long long>(inner_->readAll().size());
        inner_->discardInput();
    }
    bool waitForInput(double deadline) override { return inner_->waitForInput(deadline); }
    void setReceiveNotification(std::function<void()> notify) override {
        inner_->setReceiveNotification(std::move(notify));
    }

  private:
    std::unique_ptr<Line> inner_;
};

// Keeps the last text shown, how many texts came and the last progress value (-1 until any
// arrives); main prints them and tests the last text for its exit code.
class LastTextView final : public ProgramView {
  public:
    void showProgramText(const QString& text) override {
        last = text;
        ++texts;
    }
    void showProgramProgress(int value) override { progress = value; }
    QString last;
    int texts = 0;
    int progress = -1;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);

    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Further arguments go to kivo-sim (for example --timing FILE).
    QStringList simArguments{"--paced", "--reply-delay", "0"};
    simArguments += app.arguments().mid(1);
    sim.start(QStringLiteral(KIVO_SIM_PATH), simArguments);
    // The simulator prints its device path as its first line of output, so waiting for output also
    // waits for the device, which readLine takes next.
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
        std::fprintf(stderr, "flash_run: kivo-sim did not start (%s)\n", KIVO_SIM_PATH);
        return 2;
    }
    const QString device = QString::fromLocal8Bit(sim.readLine()).trimmed();

    QTemporaryDir dir;
    QByteArray firmware(kFirmwareFileLength, '\0');
    // A fixed linear congruential sequence seeded with 12345, keeping the top byte of each state,
    // fills the file with the same bytes on every run.
    std::uint32_t x = 12345;
    for (char& c : firmware) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    const QString path = QDir(dir.path()).filePath("BENCH.PDB");
    {
        QFile f(path);
        // A short or failed write ends the bench with 2, the same code as a simulator or port that
        // cannot start.
        if (!f.open(QIODevice::WriteOnly) || f.write(firmware) != firmware.size()) return 2;
    }

    SteadyClock clock;
    PortTable port;
    auto counting = std::make_unique<CountingLine>(std::make_unique<QtSerialLine>(device, clock));
    // The raw pointer is taken before ownership moves into the port table, so the counters can
    // still be read after the run.
    CountingLine* line = counting.get();
    port.setLine(1, std::move(counting));
    EventWaiter idle(clock);
    port.setIdleWait([&idle](double deadline) { idle.waitUntil(deadline); });
    port.setPortNumber(1);
    if (!port.open()) {
        std::fprintf(stderr, "flash_run: cannot open %s\n", qPrintable(device));
        return 2;
    }

    WorkingState state;
    state.linkOpen = 1;
    state.firmwarePath = path;
    sim::RecordingDisplay display{clock};
    Session session{state, port, clock, display.events()};
    LastTextView view;

    const double cpu0 = bench::cpuSeconds();
    const double t0 = clock.now();
    (void)programmingRun(session, view);
    const double wall = clock.now() - t0;
    const double cpu = bench::cpuSeconds() - cpu0;

    const long long bytes = line->sent + line->received;
    // The floor counts both directions, because the exchange waits for each answer before it sends
    // again.
    const double floor = static_cast<double>(bytes) * kByteTime;
    std::printf("result        %s (ProgProg %d)\n", qPrintable(view.last), view.progress);
    std::printf("bytes         %lld sent, %lld received\n", line->sent, line->received);
    std::printf("wall time     %.3f s\n", wall);
    std::printf("line floor    %.3f s\n", floor);
    std::printf("ratio         %.4f (goal <= 1.01)\n", wall / floor);
    std::printf("cpu time      %.3f s = %.2f %% of wall (goal < 2 %%)\n", cpu, 100.0 * cpu / wall);

    port.close();
    // Asks the simulator to quit through its standard input and kills it if it is still running
    // after 3 s.
    sim.write("quit\n");
    sim.closeWriteChannel();
    if (!sim.waitForFinished(3000)) sim.kill();
    // Exit code 0 only when the run ended with the verified text.
    return view.last == kProgVerifiedOkText ? 0 : 1;
}
