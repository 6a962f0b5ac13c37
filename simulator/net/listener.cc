#include "simulator/net/listener.h"

#include "simulator/net/host_port.h"

namespace sim {

ListenResult ListenOn(boost::asio::ip::tcp::acceptor& acceptor, const std::string& address, uint16_t port) {
  namespace asio = boost::asio;
  ListenResult result;
  boost::system::error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) {
    result.status = ListenStatus::NotNumeric;
    return result;
  }
  const asio::ip::tcp::endpoint endpoint(ip, port);
  acceptor.open(endpoint.protocol(), ec);
#if !defined(_WIN32)
  if (!ec) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
#endif
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) result.bound = acceptor.local_endpoint(ec);
  if (ec) {
    result.error = "cannot listen on " + HostPort(address, port) + ": " + ec.message();
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return result;
  }
  result.status = ListenStatus::Listening;
  return result;
}

std::string HostPort(const boost::asio::ip::tcp::endpoint& endpoint) {
  return HostPort(endpoint.address().to_string(), endpoint.port());
}

}  // namespace sim
