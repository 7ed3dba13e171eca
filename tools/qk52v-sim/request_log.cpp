/*
 * Turns a raw Modbus RTU request into a JSON object and appends such objects to a log file, one
 * per line. The description goes only as far as the frame's length allows, so a cut-off request
 * still yields its slave address and, if present, its function.
 */
#include "tools/qk52v-sim/request_log.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <json/writer.h>

#include "tools/common/command_line.h"

namespace qk52v_sim {
namespace {

int Word(const unsigned char* p) {
    return (p[0] << 8) | p[1];
}

}  // namespace

RequestLog::RequestLog(const std::string& path) {
    // Appended to, so that a restart keeps what the run before it logged;
    // only a regular file is one (a FIFO would hold the start).
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        throw tools::UsageError("log file " + path + " is not a regular file");
    }
    out_.open(path, std::ios::app);
    if (!out_)
        throw tools::UsageError("cannot write log file " + path + ": " + std::strerror(errno));
}

void RequestLog::Write(const Json::Value& entry) {
    // A default-constructed log has no open file, so writing to it does nothing and callers need
    // not ask whether logging is on.
    if (!out_.is_open()) return;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    out_ << Json::writeString(builder, entry) << '\n' << std::flush;
}

Json::Value DescribeRequest(const unsigned char* frame, int length, int headerLength) {
    Json::Value entry(Json::objectValue);
    const unsigned char* pdu = frame + headerLength;
    // A read request of 8 bytes with a 1-byte header leaves 5: function, start and count, just
    // enough for the second length check.
    const int pduLength = length - headerLength - 2;  // without the CRC
    entry["slave"] = frame[0];
    if (pduLength < 1) return entry;
    const int function = pdu[0];
    entry["function"] = function;
    if (pduLength < 5) return entry;
    entry["start"] = Word(pdu + 1);
    if (function == 6) {
        entry["count"] = 1;
        entry["values"].append(Word(pdu + 3));
    } else {
        entry["count"] = Word(pdu + 3);
    }
    if (function == 16) {
        Json::Value values(Json::arrayValue);
        // The data starts after function, start, count and byte count, hence 6. The frame's real
        // length bounds the loop, not the count it claims, and an odd last byte is left out.
        for (int at = 6; at + 1 < pduLength; at += 2) values.append(Word(pdu + at));
        entry["values"] = values;
    }
    return entry;
}

}  // namespace qk52v_sim
