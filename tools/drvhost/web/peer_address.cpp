/*
 * Turns a client address into text for display and into a key for counting, both after Unmapped
 * has reduced an IPv4-mapped address to plain IPv4.
 */
#include "tools/drvhost/web/peer_address.h"

namespace drvhost {
namespace {

boost::asio::ip::address Unmapped(const boost::asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

}  // namespace

std::string PeerText(const boost::asio::ip::address& address) {
    return Unmapped(address).to_string();
}

std::string AddressKey(const boost::asio::ip::address& address) {
    // Without this, mapped IPv4 clients would all share one key, their first 8 bytes being zero.
    const boost::asio::ip::address plain = Unmapped(address);
    if (plain.is_v4()) return plain.to_string();
    boost::asio::ip::address_v6::bytes_type bytes = plain.to_v6().to_bytes();
    // Bytes 0 to 7 are the network and stay; 8 to 15 are cleared.
    for (std::size_t k = 8; k < bytes.size(); ++k) bytes[k] = 0;
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace drvhost
