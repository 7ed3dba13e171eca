// LoadFromCache with any bytes, then the document (code 801) and the value
// query: a restored record of the right length is completed like a polled
// one, any other length changes nothing.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr std::size_t kRecordSize = sizeof(qk52v_dr_Data_t);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (fuzz::SilenceStandardOutput(), true);
    (void)quiet;
    fuzz::ByteReader input(data, size);
    fuzz::FuzzDevice device;
    fuzz::FuzzServices services;
    services.Attach(device);
    const std::uint8_t setup = input.Byte();
    device.b_mode_ = fuzz::ModeOf(setup);
    if (setup & 0x04) fuzz::FillMaps(device);
    services.queueRulesOnCheckThreshold = (setup & 0x08) != 0;

    // Most inputs are made a record long, so the fuzzer spends its time on
    // the contents; the rest keep their own length.
    std::vector<unsigned char> image = input.Bytes(size);
    if (setup & 0x10) image.resize(kRecordSize);
    std::vector<unsigned char> before(device.RecordBytes(), device.RecordBytes() + kRecordSize);

    const bool accepted = setup & 0x20
                              ? device.LoadFromCache(std::string(image.begin(), image.end()))
                              : device.LoadFromCache(image.data(), static_cast<int>(image.size()));
    fuzz::Check(accepted == (image.size() == kRecordSize), "record length judged wrongly");
    if (accepted) {
        fuzz::Check(
            std::memcmp(device.RecordBytes(), image.data(), kRecordSize - sizeof(ttime_t)) == 0,
            "restored record differs from the image");
        fuzz::Check(services.Records() == 1 && services.HistorySaves() == 1,
                    "restore did not complete exactly one cycle");
    } else {
        fuzz::Check(std::memcmp(device.RecordBytes(), before.data(), kRecordSize) == 0,
                    "rejected image changed the record");
        fuzz::Check(services.Calls() == 0, "rejected image reached the host");
    }
    const Json::Value document = fuzz::CheckedDocument(device);
    if (accepted) {
        fuzz::Check(document.isMember("更新时间"), "restored document without its time");
    }
    fuzz::CheckValueQuery(device);
    return 0;
}
