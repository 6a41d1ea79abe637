// Load client for the camera relay: one phone sending pictures over the secure WebSocket at a
// fixed rate, N viewers reading /camera.mjpg on loopback, and M viewers that never read.
// Prints each reading viewer's pictures per second (min, median) and the time from a
// picture's last byte sent to its last byte read at a viewer (p50, p99).
//
//   camera_fanout PORT CODE VIEWERS [STALLED=10] [SECONDS=10] [BYTES=100000] [FPS=30]
//   camera_fanout --audio PORT CODE SERVER   (the microphone's delay into the BlackHole sink)
//
// Both run against a program that is already listening; bench/camera_fanout.py starts one.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

class Phone {
public:
    Phone(uint16_t port, const std::string& code) : ws_(io_, tls_) {
        auto& socket = ws_.next_layer().next_layer();
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        socket.set_option(asio::ip::tcp::no_delay(true));
        ws_.next_layer().handshake(asio::ssl::stream_base::client);
        ws_.handshake("127.0.0.1", "/");
        ws_.binary(true);
        send("H" + code);
    }
    void send(const std::string& message) { ws_.write(asio::buffer(message)); }

private:
    asio::io_context io_;
    asio::ssl::context tls_{asio::ssl::context::tls_client};
    websocket::stream<asio::ssl::stream<asio::ip::tcp::socket>> ws_;
};

int connectViewer(uint16_t port, const std::string& code, int receiveBuffer = 0) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        perror("connect");
        exit(1);
    }
    std::string ask = "GET /camera.mjpg?k=" + code + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
    return fd;
}

// One reading viewer: skips the head, then parses parts as they come, keeping only the
// picture number and the time its last byte arrived.
struct Viewer {
    int fd = -1;
    bool inHead = true;
    std::string pending;  // header bytes not yet whole
    size_t bodyLeft = 0, trailerLeft = 0;
    uint64_t number = 0;
    size_t numberBytes = 0;
    char numberRaw[8];
    std::vector<std::pair<uint64_t, Clock::time_point>> arrivals;

    void take(const char* data, size_t size, Clock::time_point now) {
        while (size > 0) {
            if (bodyLeft > 0) {
                // Bytes 4..11 of each picture are its number; only those are looked at, as a
                // reader that touched every byte would be slower than the service it measures.
                size_t at = bodyTotal - bodyLeft;
                size_t used = std::min(size, bodyLeft);
                for (size_t i = 0; i < used && at + i < 12; ++i)
                    if (at + i >= 4) numberRaw[numberBytes++] = data[i];
                bodyLeft -= used;
                data += used;
                size -= used;
                if (bodyLeft == 0) {
                    std::memcpy(&number, numberRaw, 8);
                    arrivals.emplace_back(number, now);
                    numberBytes = 0;
                    trailerLeft = 11;  // "\r\n--frame\r\n"
                }
                continue;
            }
            if (trailerLeft > 0) {
                size_t used = std::min(size, trailerLeft);
                trailerLeft -= used;
                data += used;
                size -= used;
                continue;
            }
            pending.append(data, size);
            size = 0;
            size_t end = pending.find("\r\n\r\n");
            if (end == std::string::npos) return;
            if (inHead) {
                // The response head ends with the first boundary line.
                size_t boundary = pending.find("--frame\r\n", end);
                if (boundary == std::string::npos) return;
                inHead = false;
                std::string rest = pending.substr(boundary + 9);
                pending.clear();
                take(rest.data(), rest.size(), now);
                return;
            }
            size_t length = pending.find("Content-Length: ");
            bodyTotal = bodyLeft = std::stoul(pending.substr(length + 16, end - length - 16));
            std::string rest = pending.substr(end + 4);
            pending.clear();
            take(rest.data(), rest.size(), now);
            return;
        }
    }
    size_t bodyTotal = 0;
};

std::string picture(uint64_t number, size_t size) {
    std::string bytes(size, '\x55');
    bytes[0] = '\xFF';
    bytes[1] = '\xD8';
    bytes[2] = '\xFF';
    bytes[3] = '\xE0';
    std::memcpy(bytes.data() + 4, &number, 8);
    bytes[size - 2] = '\xFF';
    bytes[size - 1] = '\xD9';
    return bytes;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

int fanout(uint16_t port, const std::string& code, int viewers, int stalled, int seconds, size_t bytes, int fps) {
    Phone phone(port + 3, code);
    std::vector<Viewer> readers(viewers);
    int poll = epoll_create1(0);
    for (int i = 0; i < viewers; ++i) {
        readers[i].fd = connectViewer(port, code);
        epoll_event event{EPOLLIN, {.u32 = uint32_t(i)}};
        epoll_ctl(poll, EPOLL_CTL_ADD, readers[i].fd, &event);
    }
    std::vector<int> idle;
    for (int i = 0; i < stalled; ++i) idle.push_back(connectViewer(port, code, 4096));

    const int warmup = 2;
    const uint64_t total = uint64_t(fps) * (warmup + seconds);
    std::vector<Clock::time_point> sent(total + 1);
    std::atomic<bool> sending = true;
    std::thread sender([&] {
        auto next = Clock::now();
        const auto period = std::chrono::nanoseconds(1'000'000'000 / fps);
        for (uint64_t n = 1; n <= total; ++n) {
            std::string frame = "V" + picture(n, bytes);
            phone.send(frame);
            sent[n] = Clock::now();
            std::this_thread::sleep_until(next += period);
        }
        sending = false;
    });

    std::vector<char> buffer(1 << 20);
    epoll_event events[64];
    auto stopAt = Clock::now() + std::chrono::seconds(warmup + seconds + 1);
    while (Clock::now() < stopAt) {
        int ready = epoll_wait(poll, events, 64, 100);
        auto now = Clock::now();
        for (int e = 0; e < ready; ++e) {
            Viewer& viewer = readers[events[e].data.u32];
            for (;;) {
                ssize_t got = recv(viewer.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                    // Closed by the service (refused by its limits, say): stop watching it, or
                    // the ended socket would wake this loop for nothing again and again.
                    epoll_ctl(poll, EPOLL_CTL_DEL, viewer.fd, nullptr);
                    break;
                }
                if (got <= 0) break;
                viewer.take(buffer.data(), size_t(got), now);
                if (size_t(got) < buffer.size()) break;
            }
        }
    }
    sender.join();

    // The window: pictures numbered after the warm-up.
    const uint64_t first = uint64_t(fps) * warmup + 1, last = total;
    std::vector<double> rates, delays;
    for (auto& viewer : readers) {
        size_t count = 0;
        for (auto& [number, at] : viewer.arrivals) {
            if (number < first || number > last) continue;
            ++count;
            delays.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(at - sent[number]).count()));
        }
        rates.push_back(double(count) / seconds);
    }
    std::sort(rates.begin(), rates.end());
    size_t held = size_t(std::count_if(rates.begin(), rates.end(), [fps](double r) { return r >= fps - 1; }));
    std::printf("viewers %d (+%d stalled): fps min %.1f median %.1f, %zu at %d+ fps; delay p50 %.1f ms p99 %.1f ms\n",
                viewers, stalled, rates.front(), percentile(rates, 0.5), held, fps - 1, percentile(delays, 0.5),
                percentile(delays, 0.99));
    for (auto& viewer : readers) close(viewer.fd);
    for (int fd : idle) close(fd);
    return 0;
}

// The microphone: 20 ms chunks of silence at their pace, then a loud one; the time from
// sending it to hearing it in the sink, read back with a 5 ms recording buffer. The first
// rounds warm the sink up (a null sink that was idle plays late at first) and are not counted.
int audioDelay(uint16_t port, const std::string& code, const std::string& server) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 16000, 1};
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.fragsize = 5 * 16 * 4;
    int error = 0;
    pa_simple* recorder = pa_simple_new(server.c_str(), "bench", PA_STREAM_RECORD, "BlackHole.monitor", "delay", &spec,
                                        nullptr, &attr, &error);
    if (!recorder) {
        std::fprintf(stderr, "recording: %s\n", pa_strerror(error));
        return 1;
    }
    Phone phone(port + 3, code);
    std::vector<double> delays;
    const std::string silence(640, '\0');
    std::string loud;
    for (int i = 0; i < 320; ++i) loud += std::string("\xFF\x3F", 2);  // +0.5
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> heard = false, armed = false;
        Clock::time_point heardAt;
        std::thread listen([&] {
            float samples[80];
            for (auto until = Clock::now() + std::chrono::seconds(2); Clock::now() < until;) {
                if (pa_simple_read(recorder, samples, sizeof samples, nullptr) < 0) break;
                // What comes before the loud chunk is sent is the end of the last one.
                if (armed && std::any_of(std::begin(samples), std::end(samples), [](float s) { return s > 0.25f; })) {
                    heardAt = Clock::now();
                    heard = true;
                    break;
                }
            }
        });
        auto next = Clock::now();
        for (int i = 0; i < 15; ++i) {
            phone.send("A" + silence);
            std::this_thread::sleep_until(next += std::chrono::milliseconds(20));
        }
        auto sentAt = Clock::now();
        armed = true;
        phone.send("A" + loud);
        for (int i = 0; i < 75; ++i) {  // 1.5 s of silence: the onset has surely come out
            std::this_thread::sleep_until(next += std::chrono::milliseconds(20));
            phone.send("A" + silence);
        }
        listen.join();
        if (heard && round >= 3) delays.push_back(std::chrono::duration<double, std::milli>(heardAt - sentAt).count());
        pa_simple_flush(recorder, nullptr);
    }
    std::printf("audio: %zu of 17 onsets heard; chunk in to sink p50 %.1f ms, max %.1f ms\n", delays.size(),
                percentile(delays, 0.5), percentile(delays, 1.0));
    pa_simple_free(recorder);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::string(argv[1]) == "--audio") return audioDelay(uint16_t(std::stoi(argv[2])), argv[3], argv[4]);
    if (argc < 4) {
        std::fprintf(stderr, "usage: camera_fanout PORT CODE VIEWERS [STALLED] [SECONDS] [BYTES] [FPS]\n"
                             "       camera_fanout --audio PORT CODE PULSE_SERVER\n");
        return 2;
    }
    auto arg = [&](int i, int fallback) { return argc > i ? std::stoi(argv[i]) : fallback; };
    return fanout(uint16_t(std::stoi(argv[1])), argv[2], arg(3, 1), arg(4, 10), arg(5, 10), size_t(arg(6, 100000)),
                  arg(7, 30));
}
