#pragma once

#include <optional>
#include <string>

namespace drvhost {

// An option's "[ADDR:]PORT", split at its last colon.
struct ListenText {
    std::optional<std::string> address;  // when given; an IPv6 address without its brackets
    std::string port;                    // the text after the colon, or all of it
};

ListenText SplitListenText(const std::string& text);

}  // namespace drvhost
