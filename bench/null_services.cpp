/*
 * Keeps the start and count of the newest read, overwriting the previous pair.
 */
#include "bench/null_services.h"

namespace bench {

void NullServices::ReadRegisters(SPModbus&, int start, int count) {
    readStart_ = start;
    readCount_ = count;
}

}  // namespace bench
