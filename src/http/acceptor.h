#pragma once
// A listening socket on every interface, as each of the service's listeners opens it.

#include "core/result.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

namespace pallimor {

// Binds `port` (0: any free one) on one dual-stack socket, so IPv6 and IPv4 phones alike
// reach it, falling back to IPv4 alone where IPv6 is switched off; fails with the
// system's error when the port cannot be had. The acceptor's steps run on `executor`.
Result<boost::asio::ip::tcp::acceptor> openAcceptor(const boost::asio::any_io_executor& executor, uint16_t port);

}  // namespace pallimor
