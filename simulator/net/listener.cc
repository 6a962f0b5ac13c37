#include "simulator/net/listener.h"

#include "simulator/net/host_port.h"

namespace sim {
namespace {

// The address text as a number, or false.  The system's parser alone is not
// the judge: Windows' takes "127.0.0.1:80" for 127.0.0.1 and "[::1]" for
// ::1, and short forms like "1.2.3".  So an IPv4 address must read back as
// written, and an IPv6 one has no brackets and dots only in its last group.
bool NumericAddress(const std::string& text, boost::asio::ip::address* ip) {
  boost::system::error_code ec;
  *ip = boost::asio::ip::make_address(text, ec);
  if (ec) return false;
  if (ip->is_v4()) return ip->to_string() == text;
  const size_t lastColon = text.rfind(':');
  const size_t firstDot = text.find('.');
  return text.find_first_of("[]") == std::string::npos &&
         (firstDot == std::string::npos || firstDot > lastColon);
}

}  // namespace

ListenResult ListenOn(boost::asio::ip::tcp::acceptor& acceptor, const std::string& address, uint16_t port) {
  namespace asio = boost::asio;
  ListenResult result;
  asio::ip::address ip;
  if (!NumericAddress(address, &ip)) {
    result.status = ListenStatus::NotNumeric;
    return result;
  }
  boost::system::error_code ec;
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
