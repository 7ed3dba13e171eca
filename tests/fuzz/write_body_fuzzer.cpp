// A write body from any bytes, as the broker and the API take it. Checked: it
// is read or refused, never thrown out of; a request read holds an id of 1 to
// 64 printable ASCII characters, a register and 1 to 123 words in range, and
// not both select and operate; a refusal gives one short line of printable
// text as its reason and an id only when one is printable; the refusal's
// JSON reads back to the same id and reason.
#include <json/reader.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tools/drvhost/writes/write_answer_json.h"
#include "tools/drvhost/writes/write_body.h"

namespace {

bool Printable(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const drvhost::WriteBodyReading reading = drvhost::ReadWriteBody(body);
    fuzz::Check(reading.id.empty() || (reading.id.size() <= 64 && Printable(reading.id)),
                "an id that is not 1 to 64 printable characters");
    if (reading.ask) {
        const drvhost::WriteAsk& ask = *reading.ask;
        fuzz::Check(reading.reason.empty(), "a request read with a reason");
        fuzz::Check(body.size() <= drvhost::kWriteBodyLimit, "a body over the limit read");
        fuzz::Check(!ask.id.empty() && ask.id == reading.id, "a request without its id");
        fuzz::Check(ask.reg >= 0 && ask.reg <= 65535, "a register out of range");
        fuzz::Check(!ask.values.empty() && ask.values.size() <= 123, "a count out of range");
        fuzz::Check(!(ask.select && ask.operate), "select and operate at once");
        fuzz::Check(!ask.timeMs || *ask.timeMs >= 0, "a time before the epoch");
        fuzz::Check(ask.channel.empty() && ask.user.empty() && ask.device.empty(),
                    "a caller's field read from the body");
        return 0;
    }
    fuzz::Check(!reading.reason.empty() && reading.reason.size() < 100 && Printable(reading.reason),
                "a refusal's reason that is not one short line");
    const std::string json =
        drvhost::WriteAnswerJson(drvhost::RefusedAnswer(reading.id, "d", reading.reason, 1));
    Json::Value answer;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    fuzz::Check(reader->parse(json.data(), json.data() + json.size(), &answer, &errors),
                "an answer that is not JSON");
    fuzz::Check(answer["id"].asString() == reading.id && answer["reason"] == reading.reason &&
                    answer["outcome"] == "refused",
                "an answer that does not read back");
    return 0;
}
