// The phone socket's framing: after a good upgrade request, whatever bytes a phone sends are
// read as messages up to the socket's limit, or end the connection with an error; nothing else.
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace beast = boost::beast;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    boost::asio::io_context io;
    beast::test::stream phone(io);
    beast::websocket::stream<beast::test::stream> computer(io);
    computer.next_layer().connect(phone);
    // The phone socket's settings, with a smaller message limit so the fuzzer reaches it.
    computer.read_message_max(size_t(64) << 10);
    computer.auto_fragment(false);
    computer.next_layer().append(
        "GET / HTTP/1.1\r\nHost: 192.168.1.20:8445\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    beast::error_code ec;
    computer.accept(ec);
    if (ec) __builtin_trap();  // the request above is always good
    computer.next_layer().append(std::string_view(reinterpret_cast<const char*>(data), size));
    computer.next_layer().close_remote();  // the phone has said all it will
    beast::flat_buffer message;
    for (int i = 0; i < 1000 && !ec; ++i) {
        message.clear();
        computer.read(message, ec);
        if (!ec && message.size() > (size_t(64) << 10)) __builtin_trap();
    }
    return 0;
}
