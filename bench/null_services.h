#pragma once

// Host services that do nothing, so a benchmark measures the driver and not a
// recorder. The only thing kept is the read the device asked for last, which
// the benchmark answers.
#include "tests/support/silent_services.h"

namespace bench {

class NullServices : public host::SilentServices {
public:
    int ReadStart() const { return readStart_; }
    int ReadCount() const { return readCount_; }

    void ReadRegisters(SPModbus& device, int start, int count) override;

private:
    int readStart_ = 0;
    int readCount_ = 0;
};

}  // namespace bench
