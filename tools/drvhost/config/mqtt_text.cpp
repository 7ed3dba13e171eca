/*
 * Decides whether a text can go out as an MQTT string and, if not, says why. It walks the UTF-8
 * one sequence at a time: the lead byte gives the length and the first bits, the following bytes
 * add six bits each, and the finished code point is tested against the forbidden ranges. The first
 * fault ends the walk.
 */
#include "tools/drvhost/config/mqtt_text.h"

#include <cstdint>
#include <cstdio>

namespace drvhost {
namespace {

std::string CodePoint(std::uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code));
    return text;
}

// `at` is the zero-based index of the sequence's lead byte; the message counts from one.
std::string NotUtf8(std::size_t at) {
    return "is not valid UTF-8 (at byte " + std::to_string(at + 1) + ")";
}

// The length of the sequence a lead byte starts and its bits, or 0.
int Lead(unsigned char byte, std::uint32_t& code) {
    if (byte < 0x80) {
        code = byte;
        return 1;
    }
    if ((byte & 0xE0) == 0xC0) {
        code = byte & 0x1Fu;
        return 2;
    }
    if ((byte & 0xF0) == 0xE0) {
        code = byte & 0x0Fu;
        return 3;
    }
    if ((byte & 0xF8) == 0xF0) {
        code = byte & 0x07u;
        return 4;
    }
    return 0;
}

// Refuses a code point written in more bytes than it needs: C0 80 would otherwise pass as a
// two-byte NUL.
bool Overlong(int length, std::uint32_t code) {
    return (length == 2 && code < 0x80) || (length == 3 && code < 0x800) ||
           (length == 4 && code < 0x10000);
}

}  // namespace

std::string MqttTextFault(std::string_view text) {
    if (text.size() > kMqttTextMaxBytes) {
        return "is " + std::to_string(text.size()) + " bytes, more than the " +
               std::to_string(kMqttTextMaxBytes) + " MQTT allows";
    }
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t code = 0;
        const int length = Lead(static_cast<unsigned char>(text[at]), code);
        // Checked before the loop below, which would otherwise read past the end of a cut-off
        // sequence.
        if (length == 0 || at + length > text.size()) return NotUtf8(at);
        for (int next = 1; next < length; ++next) {
            const auto byte = static_cast<unsigned char>(text[at + next]);
            if ((byte & 0xC0) != 0x80) return NotUtf8(at);
            // For E2 82 AC the code grows from 0x2 to 0x82 to 0x20AC.
            code = (code << 6) | (byte & 0x3Fu);
        }
        if (Overlong(length, code) || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return NotUtf8(at);
        }
        if (code == 0) return "holds a NUL character";
        if (code <= 0x1F || (code >= 0x7F && code <= 0x9F)) {
            return "holds the control character " + CodePoint(code);
        }
        // The mask catches the last two code points of every plane, such as U+FFFE and U+1FFFF.
        if ((code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE) {
            return "holds the non-character " + CodePoint(code);
        }
        at += static_cast<std::size_t>(length);
    }
    return {};
}

}  // namespace drvhost
