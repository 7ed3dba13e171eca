#include "tools/drvhost/line/mbap_line.h"

namespace drvhost {
namespace {

constexpr std::size_t kRtuFraming = 3;  // the slave address and the CRC around a PDU

}  // namespace

bool MbapLine::Transfer(const ModbusRequest& request, std::vector<unsigned char>& reply,
                        std::string& error) {
    ++transaction_;
    const auto pdu = request.Pdu();
    const std::vector<unsigned char> frame = MbapRequest(transaction_, request.slave, pdu);
    // A late reply to an earlier request is told apart by its transaction,
    // but need not be read through.
    const auto deadline = ExchangeDeadline(request);
    replies_.Clear();
    std::size_t discarded = 0;
    if (!DiscardPending(deadline, discarded, error)) return false;
    // A stop, or a deadline a flood used up, ends the send at once.
    if (!Send(frame, deadline, error)) return false;
    ++wire_.exchanges;
    // The wire is the gateway's serial line: the request and the reply as RTU
    // frames there, each after its silence.
    CountFrame(pdu.size() + kRtuFraming);
    while (true) {
        if (!Receive(deadline, replies_, reply, error)) return false;
        if (MbapAnswers(reply, transaction_, request.slave)) {
            reply = RtuOfMbap(reply);
            CountFrame(reply.size());
            if (!BelongsElsewhere(request, reply)) return true;
        }
        ++wire_.dropped;
        reply.clear();
    }
}

}  // namespace drvhost
