// kivo-sim: the simulated acceptor on a pseudo-terminal. Prints the device name to open, then
// serves until it reads "quit" on stdin or is terminated. "note" on stdin inserts a note;
// "silent" makes it answer nothing (a unit taken off its fixture) and "answer" answer again;
// "note S" inserts one S seconds from now; "send S HEX" puts these bytes on the line S seconds
// from now, asked for by no one. Started by another program with a pipe on stdin (a test), it
// also ends when that program goes away: its end of the pipe closes, or it dies.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "AcceptorModel.h"
#include "line/Clock.h"
#include "line/Rfc2217Line.h"

using kivo::Bytes;
using kivo::sim::AcceptorModel;

namespace {

void usage() {
    std::puts(
        "usage: kivo-sim [options]\n"
        "  --paced              deliver bytes at 19200 baud (one byte every 1/1920 s)\n"
        "  --silent             never answer\n"
        "  --refuse HEX         answer this byte instead of AA\n"
        "  --pieces N:GAP       send replies in pieces of N bytes, GAP seconds apart\n"
        "  --stray HEX          send these bytes before every reply\n"
        "  --packet-answer N:HEX  answer program packet N with this byte (AB error, AC resend)\n"
        "  --silent-from-packet N  answer no program packet from number N on\n"
        "  --model N            model code in the status reply (default 1)\n"
        "  --sensor-flags HEX   the status reply's sensor byte (01: right front IR blocked)\n"
        "  --store-other-config acknowledge a configuration but store bill 1 turned over\n"
        "  --reply-delay S      answer delay in seconds (default 0.002)\n"
        "  --cal-delay S        calibration step time in seconds (default 0.5)\n"
        "  --note-every S       insert a note every S seconds while viewing mode is on\n"
        "  --link PATH          also make PATH a symbolic link to the device\n"
        "  --tcp PORT           also serve on 127.0.0.1:PORT (0: a free port), raw bytes as a "
        "serial\n"
        "                       server does; prints socket://127.0.0.1:PORT on the next line\n"
        "  --rfc2217 PORT       also serve on 127.0.0.1:PORT (0: a free port) as a serial "
        "server's\n"
        "                       telnet port with RFC 2217; prints rfc2217://127.0.0.1:PORT\n"
        "  --refuse-baud        with --rfc2217: acknowledge every baud rate as 9600\n"
        "  --timing FILE        log monotonic times: 'rx T HEX' for every read from the tool,\n"
        "                       'txend T' when the last queued byte went out, 'note T'\n"
        "standard input: 'note [S]' inserts a note (S seconds from now), 'silent' and 'answer'\n"
        "take the unit off its fixture and put it on again, 'send S HEX' puts bytes nobody\n"
        "asked for on the line S seconds from now (paced with --paced), 'quit' ends");
}

// One network server: a listener and at most one client; a telnet server speaks RFC 2217.
struct Server {
    const char* scheme;
    bool telnet;
    int port = -1;
    int listener = -1;
    int client = -1;
    kivo::telnet::Decoder decoder;
    bool refuseBaud = false;

    bool listen() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        socklen_t len = sizeof addr;
        if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            std::perror(scheme);
            return false;
        }
        std::printf("%s127.0.0.1:%d\n", scheme, ntohs(addr.sin_port));
        return true;
    }

    void send(const QByteArray& bytes) const {
        std::size_t off = 0;
        while (off < static_cast<std::size_t>(bytes.size())) {
            // A client that has gone must not take the simulator with it (SIGPIPE): the next
            // read sees it gone and the listener takes the next client.
            const ssize_t w =
                ::send(client, bytes.constData() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (w <= 0) break;
            off += static_cast<std::size_t>(w);
        }
    }

    void accepted(int fd) {
        if (client >= 0) close(client);
        client = fd;
        const int on = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        decoder = {};
        // As serial servers do: offer to suppress go-aheads and ask for things the tool refuses.
        using namespace kivo::telnet;
        if (telnet) send(negotiation(kWill, kSuppressGoAhead) + negotiation(kDo, kEcho));
    }

    // The server's side of RFC 2217: agrees to COM-PORT-OPTION and BINARY, acknowledges every
    // setting as asked (or the baud rate as 9600 when told to refuse it).
    void answer(const kivo::telnet::Command& c) const {
        using namespace kivo::telnet;
        if (c.verb == kWill && (c.option == kComPort || c.option == kBinary))
            send(negotiation(kDo, c.option));
        else if (c.verb == kDo && c.option == kBinary)
            send(negotiation(kWill, c.option));
        else if (c.verb == kSb && c.option == kComPort && !c.data.empty()) {
            Bytes ack = c.data;
            ack[0] = static_cast<std::uint8_t>(ack[0] + kServerReply);
            if (c.data[0] == kSetBaudRate && refuseBaud && ack.size() == 5)
                ack = {static_cast<std::uint8_t>(kSetBaudRate + kServerReply), 0, 0, 0x25, 0x80};
            send(subnegotiation(kComPort, ack));
        }
    }

    // What the client sent, as data for the acceptor.
    Bytes received(const unsigned char* buf, ssize_t n) {
        if (!telnet) return Bytes(buf, buf + n);
        std::vector<kivo::telnet::Command> commands;
        Bytes data = decoder.decode(
            QByteArray(reinterpret_cast<const char*>(buf), static_cast<qsizetype>(n)), commands);
        for (const auto& c : commands) answer(c);
        return data;
    }
};

// A firmware file of the layout the tool reads: 1,366 header bytes, then 121 blocks of an 8-byte
// prefix and 512 bytes stored complemented. The image is a recognisable counting pattern.
int writeFirmware(const std::string& path) {
    std::vector<unsigned char> file(1366 + 121 * 520, 0);
    const char name[] = "KIVO SAMPLE FIRMWARE";
    std::memcpy(file.data(), name, sizeof name);
    std::memcpy(file.data() + 60, "FIRMKIVO", 8);
    for (int b = 0; b < 121; ++b) {
        unsigned char* block = file.data() + 1366 + 520 * b;
        block[0] = static_cast<unsigned char>(b);
        for (int k = 0; k < 512; ++k)
            block[8 + k] = static_cast<unsigned char>(~((b * 7 + k) & 0xFF));
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size()) {
        std::perror(path.c_str());
        if (f) std::fclose(f);
        return 1;
    }
    std::fclose(f);
    std::printf("%s: %zu bytes\n", path.c_str(), file.size());
    return 0;
}

// Whether stdin is a pipe (or a socket) from the program that started us, rather than a
// terminal, /dev/null or a file: then that program holds the other end as long as it wants us.
bool stdinFromAProgram() {
    struct stat st {};
    return fstat(STDIN_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// "send S HEX": the bytes go on the line S seconds from now, after what is queued before them.
void sendLater(AcceptorModel& model, double now, const std::string& command) {
    char* end = nullptr;
    const double after = std::strtod(command.c_str() + 5, &end);
    const kivo::Bytes bytes = kivo::fromHex(std::string(end ? end : ""));
    if (!(after >= 0) || bytes.empty()) {
        std::fprintf(stderr, "kivo-sim: send takes seconds and hex bytes, not '%s'\n",
                     command.c_str());
        return;
    }
    model.sendRaw(now + after, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    const pid_t parent = getppid();  // before anything could have let it go
    AcceptorModel model;
    model.keepRecords = false;  // serves for hours: nothing may grow with every command
    double noteEvery = 0;
    std::string linkPath;
    Server tcp{"socket://", false}, rfc2217{"rfc2217://", true};
    std::FILE* timing = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--paced")
            model.faults.paced = true;
        else if (a == "--silent")
            model.faults.silent = true;
        else if (a == "--refuse")
            model.faults.refusal = static_cast<std::uint8_t>(std::stoi(next(), nullptr, 16));
        else if (a == "--pieces") {
            const std::string v = next();
            model.faults.pieceSize = std::stoi(v);
            const auto colon = v.find(':');
            if (colon != std::string::npos) model.faults.pieceGap = std::stod(v.substr(colon + 1));
        } else if (a == "--stray")
            model.faults.strayBefore = kivo::fromHex(next());
        else if (a == "--packet-answer") {
            const std::string v = next();
            const auto colon = v.find(':');
            if (colon == std::string::npos) {
                usage();
                return 2;
            }
            model.faults.packetAnswers[std::stoi(v.substr(0, colon))].push_back(
                static_cast<std::uint8_t>(std::stoi(v.substr(colon + 1), nullptr, 16)));
        } else if (a == "--silent-from-packet")
            model.faults.silentFromPacket = std::stoi(next());
        else if (a == "--model")
            model.status.model = static_cast<std::uint8_t>(std::stoi(next()));
        else if (a == "--sensor-flags")
            model.status.sensorFlags = static_cast<std::uint8_t>(std::stoi(next(), nullptr, 16));
        else if (a == "--store-other-config")
            model.faults.storesOtherConfig = true;
        else if (a == "--reply-delay")
            model.replyDelay = std::stod(next());
        else if (a == "--cal-delay")
            model.calibrationDelay = std::stod(next());
        else if (a == "--note-every")
            noteEvery = std::stod(next());
        else if (a == "--tcp")
            tcp.port = std::stoi(next());
        else if (a == "--rfc2217")
            rfc2217.port = std::stoi(next());
        else if (a == "--refuse-baud")
            rfc2217.refuseBaud = true;
        else if (a == "--link")
            linkPath = next();
        else if (a == "--write-firmware")
            return writeFirmware(next());
        else if (a == "--timing") {
            timing = std::fopen(next().c_str(), "w");
            if (!timing) {
                std::perror("--timing");
                return 2;
            }
            setvbuf(timing, nullptr, _IOLBF, 0);  // readable while the simulator runs
        } else {
            usage();
            return a == "--help" ? 0 : 2;
        }
    }

    // Started by a program that talks to us on a pipe: we end with it. Its end of the pipe closes
    // when it goes (read below), and it may die while a copy of that end lives on elsewhere (a
    // forked child of it): then the death signal ends us. A parent that went before the signal
    // was asked for has left us another one.
    const bool owned = stdinFromAProgram();
    if (owned) {
        (void)prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) return 0;
    }

    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    // Keep our own slave descriptor open, so the master never sees a hang-up between clients.
    if (!linkPath.empty()) {
        unlink(linkPath.c_str());
        if (symlink(name, linkPath.c_str()) != 0) std::perror("symlink");
    }
    std::printf("%s\n", name);
    // The network sides: one client each at a time; while one is connected the answers go to it.
    for (Server* server : {&tcp, &rfc2217})
        if (server->port >= 0 && !server->listen()) return 1;
    std::fflush(stdout);

    kivo::SteadyClock clock;
    double nextNote = noteEvery > 0 ? clock.now() + noteEvery : 0;
    std::vector<double> notesDue;  // "note S": when each is inserted
    std::string stdinLine;
    bool stdinOpen = true;
    for (;;) {
        double wake = 1.0;
        if (auto due = model.nextDue()) wake = std::min(wake, std::max(0.0, *due - clock.now()));
        if (nextNote > 0) wake = std::min(wake, std::max(0.0, nextNote - clock.now()));
        for (const double due : notesDue) wake = std::min(wake, std::max(0.0, due - clock.now()));
        pollfd fds[6] = {{master, POLLIN, 0},           {stdinOpen ? STDIN_FILENO : -1, POLLIN, 0},
                         {tcp.listener, POLLIN, 0},     {tcp.client, POLLIN, 0},
                         {rfc2217.listener, POLLIN, 0}, {rfc2217.client, POLLIN, 0}};
        // Nanosecond timeout: a millisecond poll would add up to 1 ms to every paced reply.
        timespec timeout{static_cast<time_t>(wake),
                         static_cast<long>((wake - std::floor(wake)) * 1e9)};
        if (ppoll(fds, 6, &timeout, nullptr) < 0) continue;
        for (int k = 0; k < 2; ++k) {
            Server& server = k == 0 ? tcp : rfc2217;
            if (fds[2 + 2 * k].revents & POLLIN) {
                const int accepted = accept(server.listener, nullptr, nullptr);
                if (accepted >= 0) server.accepted(accepted);
            }
            if (fds[3 + 2 * k].revents & (POLLIN | POLLHUP | POLLERR)) {
                unsigned char buf[4096];
                const ssize_t n = read(server.client, buf, sizeof buf);
                if (n > 0) {
                    const Bytes data = server.received(buf, n);
                    if (!data.empty()) model.receive(clock.now(), data);
                } else {
                    close(server.client);
                    server.client = -1;
                }
            }
        }
        if (fds[0].revents & POLLIN) {
            unsigned char buf[4096];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                const double t = clock.now();
                model.receive(t, Bytes(buf, buf + n));
                if (timing)
                    std::fprintf(timing, "rx %.6f %s\n", t,
                                 kivo::toHex(Bytes(buf, buf + n)).c_str());
            }
        }
        if (stdinOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
            char c;
            const ssize_t n = read(STDIN_FILENO, &c, 1);
            if (n <= 0) {
                // The program that started us has closed its end (or gone): we are not wanted.
                // A terminal or /dev/null that ends leaves us serving until terminated.
                if (owned) break;
                stdinOpen = false;
            } else if (c == '\n') {
                if (stdinLine == "quit") break;
                // A unit taken off the fixture, or put on it: the line silent, or answering.
                if (stdinLine == "silent") model.faults.silent = true;
                if (stdinLine == "answer") model.faults.silent = false;
                if (stdinLine.rfind("send ", 0) == 0) sendLater(model, clock.now(), stdinLine);
                if (stdinLine == "note" || stdinLine.rfind("note ", 0) == 0)
                    notesDue.push_back(clock.now() +
                                       std::max(0.0, std::strtod(stdinLine.c_str() + 4, nullptr)));
                stdinLine.clear();
            } else {
                stdinLine += c;
            }
        }
        for (auto due = notesDue.begin(); due != notesDue.end();) {
            if (clock.now() < *due) {
                ++due;
                continue;
            }
            model.insertNote(clock.now());
            if (timing) std::fprintf(timing, "note %.6f\n", clock.now());
            due = notesDue.erase(due);
        }
        if (nextNote > 0 && clock.now() >= nextNote) {
            if (model.viewing) model.insertNote(clock.now());
            nextNote = clock.now() + noteEvery;
        }
        const Bytes due = model.takeDue(clock.now());
        if (rfc2217.client >= 0 && !due.empty()) {
            rfc2217.send(kivo::telnet::escape(due));
        } else {
            const int out = tcp.client >= 0 ? tcp.client : master;
            std::size_t off = 0;
            while (off < due.size()) {
                const ssize_t w = write(out, due.data() + off, due.size() - off);
                if (w <= 0) break;
                off += static_cast<std::size_t>(w);
            }
        }
        if (timing && !due.empty() && !model.nextDue())
            std::fprintf(timing, "txend %.6f\n", clock.now());
    }
    if (!linkPath.empty()) unlink(linkPath.c_str());
    for (const Server* server : {&tcp, &rfc2217}) {
        if (server->client >= 0) close(server->client);
        if (server->listener >= 0) close(server->listener);
    }
    close(slave);
    close(master);
    if (timing) std::fclose(timing);
    return 0;
}
