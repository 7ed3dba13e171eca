#pragma once

#include <string>

#include <boost/asio/ip/address.hpp>

namespace drvhost {

// The client's address as authentication and the console see it: without
// the port, an IPv4 address mapped into IPv6 written as IPv4.
std::string PeerText(const boost::asio::ip::address& address);

// What the per-address cap counts by: the address itself for IPv4, its /64
// network for IPv6, since one client has a whole /64 to choose from.
std::string AddressKey(const boost::asio::ip::address& address);

}  // namespace drvhost
