// The real program's phone media: the secure WebSocket on port + 3 with the program's own
// certificate, the pictures it relays at /camera.jpg, /camera.mjpg and /info, and the
// microphone played into a sink of a PulseAudio daemon of the test's own.
#include "eventually.h"
#include "pulse_daemon.h"
#include "running_program.h"
#include "tone.h"
#include "ws_client.h"

#include <gtest/gtest.h>

#include <thread>

namespace pallimor::test {
namespace {

using namespace std::chrono_literals;

const std::string kWarning = "\xE2\x9A\xA0\xEF\xB8\x8F  ";

std::map<std::string, std::string> ownConfig(const TempFolder& home, std::map<std::string, std::string> more = {}) {
    more["XDG_CONFIG_HOME"] = (home.path() / ".config").string();
    return more;
}

TEST(PhoneMediaProgram, PictureFromThePhoneIsServedAndLiveForTwoSeconds) {
    TempFolder home;
    RunningProgram program({}, home.path(), ownConfig(home));
    const std::string code = "?k=" + program.accessCode();
    auto none = httpGet(program.port(), "/camera.jpg" + code);
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.headers["content-type"], "image/jpeg");
    EXPECT_EQ(none.headers["content-length"], "0");
    EXPECT_EQ(httpGet(program.port(), "/camera.mjpg").body, "bad token");
    EXPECT_EQ(httpGet(program.port(), "/info" + code).body, "{\"camera\":false}");

    PhoneSocket phone(program.port() + 3);
    phone.send("H" + program.accessCode());
    EXPECT_NE(program.output("Phone streaming from 127.0.0.1:").find("Phone streaming from 127.0.0.1:"), std::string::npos);
    std::string picture = "\xFF\xD8\xFF\xE0" + std::string(24, 'p') + "\xFF\xD9";
    ASSERT_EQ(picture.size(), 30u);
    // The program cannot have the picture before this moment.
    auto sentAt = std::chrono::steady_clock::now();
    phone.send("V" + picture);
    HTTPReply served;
    EXPECT_TRUE(eventually([&] { return (served = httpGet(program.port(), "/camera.jpg" + code)).body == picture; }));
    EXPECT_EQ(served.body, picture);
    EXPECT_EQ(served.headers["content-type"], "image/jpeg");
    EXPECT_EQ(httpGet(program.port(), "/info" + code).body, "{\"camera\":true}");

    // A viewer that comes now gets the head and this picture at once.
    int viewer = connectToLoopback(program.port());
    std::string ask = "GET /camera.mjpg" + code + " HTTP/1.1\r\n\r\n";
    ::send(viewer, ask.data(), ask.size(), MSG_NOSIGNAL);
    std::string expected = "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n"
                           "Cache-Control: no-store\r\nConnection: close\r\n\r\n--frame\r\n"
                           "Content-Type: image/jpeg\r\nContent-Length: 30\r\n\r\n" + picture + "\r\n--frame\r\n";
    std::string streamed;
    timeval limit{5, 0};
    setsockopt(viewer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[4096];
    for (ssize_t n; streamed.size() < expected.size() && (n = recv(viewer, buffer, sizeof buffer, 0)) > 0;)
        streamed.append(buffer, size_t(n));
    EXPECT_EQ(streamed, expected);
    close(viewer);

    // The camera counts as live for two seconds after its last picture: not less.
    EXPECT_TRUE(eventually([&] { return httpGet(program.port(), "/info" + code).body == "{\"camera\":false}"; }));
    EXPECT_GE(std::chrono::steady_clock::now() - sentAt, 2s);
    EXPECT_EQ(httpGet(program.port(), "/camera.jpg" + code).body, picture);  // however old
}

TEST(PhoneMediaProgram, MicrophoneFromThePhoneReachesTheChosenSink) {
    PulseDaemon daemon;
    ASSERT_EQ(daemon.pactl({"load-module", "module-null-sink", "sink_name=Studio", "rate=16000", "channels=1",
                            "format=float32le", "sink_properties=device.description=Studio-mic", "norewinds=1"}).exitCode, 0);
    TempFolder home;
    RunningProgram program({"--mic-device", "STUDIO"}, home.path(), ownConfig(home, daemon.clientEnvironment()));
    EXPECT_EQ(program.output().find(kWarning), std::string::npos) << program.output();
    SinkRecording studio(daemon, "Studio.monitor"), blackHole(daemon);
    ASSERT_TRUE(studio.flowing());
    ASSERT_TRUE(blackHole.flowing());
    PhoneSocket phone(program.port() + 3);
    phone.send("H" + program.accessCode());
    // 0.8 s of tone, chunk by chunk in real time, as the phone sends it.
    auto next = std::chrono::steady_clock::now();
    for (size_t chunk = 0; chunk < 40; ++chunk) {
        phone.send("A" + tonePCM(kChunkFrames, 700, 0.4, chunk * kChunkFrames));
        std::this_thread::sleep_until(next += 20ms);
    }
    // Sound sent to the wrong sink would reach it as soon as this one.
    EXPECT_TRUE(eventually([&] { return heardToTheEnd(studio.soFar(), 40 * kChunkFrames - 400); }));
    Heard heard = listen(studio.samples());
    EXPECT_NEAR(double(heard.frames), 40 * kChunkFrames, 400);
    EXPECT_NEAR(heard.rms, 0.4 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(heard.hz, 700, 15);
    EXPECT_EQ(listen(blackHole.samples()).frames, 0u);
}

TEST(PhoneMediaProgram, WithoutTheDeviceTheRecipeIsSaidAndAudioIsDropped) {
    PulseDaemon daemon(false);
    TempFolder home;
    RunningProgram program({}, home.path(), ownConfig(home, daemon.clientEnvironment()));
    std::string out = program.output();
    EXPECT_NE(out.find(kWarning + "No audio device matching \"BlackHole\" \xE2\x80\x94 install BlackHole 2ch to use the "
                                  "phone as a mic.\n" + kWarning + "On Linux, make it with: pactl load-module "
                                  "module-null-sink sink_name=BlackHole sink_properties=device.description=BlackHole norewinds=1 && "
                                  "pactl load-module module-remap-source master=BlackHole.monitor source_name=PhoneMic "
                                  "source_properties=device.description=Phone-microphone\n"), std::string::npos) << out;
    PhoneSocket phone(program.port() + 3);
    phone.send("H" + program.accessCode());
    for (int chunk = 0; chunk < 5; ++chunk) phone.send("A" + tonePCM(kChunkFrames));
    EXPECT_TRUE(phone.answersPing());  // the audio was taken and dropped; the phone stays
}

}  // namespace
}  // namespace pallimor::test
