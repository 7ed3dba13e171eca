#include "tools/drvhost/config/listen_text.h"

namespace drvhost {

ListenText SplitListenText(const std::string& text) {
    ListenText split;
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        split.port = text;
        return split;
    }
    std::string address = text.substr(0, colon);
    split.port = text.substr(colon + 1);
    // "[::1]:8080" names an IPv6 address in brackets.
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    split.address = address;
    return split;
}

}  // namespace drvhost
