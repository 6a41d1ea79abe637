// A neighbour that floods a port with bare TCP connections (bench/phone_socket_flood.py runs
// it): RATE connections a second from SOURCE to 127.0.0.1:PORT, none of them saying a word,
// each held until the far end closes it or HOLD seconds pass. Ends on SIGINT or SIGTERM and
// prints "OPENED SECONDS FAILED". Written in C++ because a Python loop on a busy 2-core
// machine opens fewer than half the connections asked of it.
//
//     bare_connects PORT RATE SOURCE [HOLD]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

namespace {

volatile std::sig_atomic_t stopping = 0;

void stop(int) { stopping = 1; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bare_connects PORT RATE SOURCE [HOLD]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const double rate = std::atof(argv[2]);
    const double hold = argc > 4 ? std::atof(argv[4]) : 5.0;
    sockaddr_in source{}, target{};
    source.sin_family = target.sin_family = AF_INET;
    target.sin_port = htons(uint16_t(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (inet_pton(AF_INET, argv[3], &source.sin_addr) != 1) {
        std::fprintf(stderr, "bad source address %s\n", argv[3]);
        return 2;
    }
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    std::signal(SIGINT, stop);
    std::signal(SIGTERM, stop);

    using Clock = std::chrono::steady_clock;

    const int poll = epoll_create1(0);
    // Each descriptor's number is reused once closed: a serial tells a held connection
    // from a later one with the same number.
    std::vector<unsigned long> serialOf;
    struct Held {
        int fd;
        unsigned long serial;
        Clock::time_point at;
    };
    std::deque<Held> held;  // oldest first
    unsigned long opened = 0, failed = 0;
    const auto start = Clock::now();
    auto closeHeld = [&](int fd) {
        epoll_ctl(poll, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        serialOf[size_t(fd)] = 0;
    };
    std::printf("flooding\n");
    std::fflush(stdout);
    while (!stopping) {
        const auto now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - start).count();
        while (double(opened + failed) < rate * elapsed) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            int yes = 1;
            if (fd >= 0) setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &yes, sizeof yes);
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
                (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 && errno != EINPROGRESS)) {
                if (fd >= 0) close(fd);
                ++failed;
                continue;
            }
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.fd = fd;
            epoll_ctl(poll, EPOLL_CTL_ADD, fd, &event);
            if (serialOf.size() <= size_t(fd)) serialOf.resize(size_t(fd) + 1);
            serialOf[size_t(fd)] = ++opened;
            held.push_back({fd, opened, now});
        }
        epoll_event ready[256];
        int n = epoll_wait(poll, ready, 256, 1);
        for (int i = 0; i < n; ++i) closeHeld(ready[i].data.fd);  // the far end closed, or the connection failed
        while (!held.empty()) {
            const Held& oldest = held.front();
            if (serialOf[size_t(oldest.fd)] == oldest.serial) {
                if (std::chrono::duration<double>(now - oldest.at).count() < hold) break;
                closeHeld(oldest.fd);
            }
            held.pop_front();
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%lu %.2f %lu\n", opened, seconds, failed);
    return 0;
}
