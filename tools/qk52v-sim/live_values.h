#pragma once

#include <cstdint>

namespace qk52v_sim {

// Writes plausible readings of both feeds, the climate and the status words
// into `registers` (at least 4251 words), as they are `seconds` into the run:
// 50 Hz, about 230 V phase and 400 V line voltage, feed A drawing power and
// feed B feeding back, 25 °C and 50 %, all drifting slowly. Variant k (0 for
// a line's first slave) tells slaves apart: serial number 0x0001:0x2345 + k and
// currents and powers (1 + k/4) times those of variant 0.
void FillLiveValues(double seconds, int variant, std::uint16_t* registers);

}  // namespace qk52v_sim
