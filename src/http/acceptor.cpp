/*
 * Opens the listening socket step by step; each step runs only while ec is clear, so the first
 * failure after the IPv6 attempt is the one returned.
 */
#include "http/acceptor.h"

#include <boost/asio/ip/v6_only.hpp>

namespace pallimor {

namespace asio = boost::asio;
using asio::ip::tcp;

Result<tcp::acceptor> openAcceptor(const asio::any_io_executor& executor, uint16_t port) {
    tcp::acceptor acceptor(executor);
    boost::system::error_code ec;
    acceptor.open(tcp::v6(), ec);
    if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
    tcp::endpoint endpoint(ec ? tcp::v4() : tcp::v6(), port);
    if (ec) {
        // IPv6 may have opened with only the dual-stack option failing, and open() fails on a
        // socket that is already open.
        if (acceptor.is_open()) acceptor.close();
        acceptor.open(tcp::v4(), ec);
    }
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::error_code code(ec.value(), std::generic_category());
        return Error{code.message(), code};
    }
    return acceptor;
}

}  // namespace pallimor
