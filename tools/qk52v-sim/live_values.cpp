/*
 * Computes a device's registers from the time and the variant alone, so equal arguments give equal
 * readings. FillLiveValues writes the identity, climate and status words itself and calls FillFeed
 * once per feed; there Wave makes the values and Put32 splits each over two registers. Addresses
 * not written here keep what they held.
 */
#include "tools/qk52v-sim/live_values.h"

#include <cmath>

#include "tools/qk52v-sim/register_bank.h"

namespace qk52v_sim {
namespace {

// A feed block takes 22 quantities of two registers, 44 in all: feed A fills 4 to 47 and feed B 74
// to 117.
constexpr int kFeedABase = 4;
constexpr int kFeedBBase = 74;
constexpr int kClimateBase = 4245;
constexpr int kFirstStatus = 4093;
constexpr int kLastStatus = 4100;

// Quantities of a feed block, two registers each, in register order.
enum FeedQuantity {
    // The order is the register layout: quantity q lies at base + 2 * q, so kUa of feed A is at 6
    // and 7. The three phases of a quantity must stay adjacent, because FillFeed reaches them as
    // kUa + phase.
    kFreq,
    kUa,
    kUb,
    kUc,
    kUab,
    kUbc,
    kUca,
    kIa,
    kIb,
    kIc,
    kPa,
    kPb,
    kPc,
    kPsum,
    kQa,
    kQb,
    kQc,
    kQsum,
    kPfa,
    kPfb,
    kPfc,
    kPfsum,
    kQuantityCount
};

// The high word goes first, and negative values are in two's complement: -850 is stored as 0xFFFF,
// 0xFCAE.
void Put32(std::uint16_t* registers, int address, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    registers[address] = static_cast<std::uint16_t>(bits >> 16);
    registers[address + 1] = static_cast<std::uint16_t>(bits & 0xFFFF);
}

// A slow wave around `centre`: period in seconds, phase in radians.
std::int32_t Wave(double seconds, double centre, double swing, double period, double phase) {
    // With centre 5000, swing 4, period 97 and phase 0 the wave runs from 4996 to 5004, and peaks
    // first at 24.25 seconds.
    constexpr double kTwoPi = 6.283185307179586;
    return static_cast<std::int32_t>(
        std::lround(centre + swing * std::sin(kTwoPi * seconds / period + phase)));
}

struct FeedProfile {
    int base;
    double current;        // amperes × 100 per phase
    double activePower;    // watts per phase, negative when feeding back
    double reactivePower;  // var per phase
    double powerFactor;    // × 10000
};

void FillFeed(double t, const FeedProfile& feed, std::uint16_t* registers) {
    std::int32_t values[kQuantityCount];
    values[kFreq] = Wave(t, 5000, 4, 97, 0);
    for (int phase = 0; phase < 3; ++phase) {
        // 2.1 radians is about 120 degrees, so the three phases do not rise and fall together.
        const double shift = 2.1 * phase;
        values[kUa + phase] = Wave(t, 23000, 120, 61, shift);
        values[kUab + phase] = Wave(t, 40000, 200, 61, shift + 0.5);
        // The swing is a tenth of the centre, so a reading keeps its sign: -850 moves between -935
        // and -765.
        values[kIa + phase] = Wave(t, feed.current, feed.current / 10, 43, shift);
        values[kPa + phase] = Wave(t, feed.activePower, feed.activePower / 10, 43, shift);
        values[kQa + phase] = Wave(t, feed.reactivePower, feed.reactivePower / 10, 53, shift);
        values[kPfa + phase] = Wave(t, feed.powerFactor, 40, 71, shift);
    }
    // Adding the rounded phase values makes the total match the phase registers exactly. The power
    // factor is no sum, so its total gets a wave of its own.
    values[kPsum] = values[kPa] + values[kPb] + values[kPc];
    values[kQsum] = values[kQa] + values[kQb] + values[kQc];
    values[kPfsum] = Wave(t, feed.powerFactor, 20, 71, 0);
    for (int q = 0; q < kQuantityCount; ++q) Put32(registers, feed.base + 2 * q, values[q]);
}

}  // namespace

void FillLiveValues(double seconds, int variant, std::uint16_t* registers) {
    // Variant 2 gives 1.5, which lifts feed A's current from 1200 to 1800, or 18 amperes.
    const double load = 1 + 0.25 * variant;
    registers[0] = 0x0052;                                        // hardware code
    registers[1] = 0x0103;                                        // software version
    registers[2] = 0x0001;                                        // serial number, high word
    registers[3] = static_cast<std::uint16_t>(0x2345 + variant);  // serial number, low word
    FillFeed(seconds, {kFeedABase, 1200 * load, 2700 * load, 300 * load, 9900}, registers);
    FillFeed(seconds, {kFeedBBase, 400 * load, -850 * load, -120 * load, -9500}, registers);
    // Both are in tenths: 244 to 256 is 24.4 to 25.6 °C, and 485 to 515 is 48.5 to 51.5 %.
    registers[kClimateBase] = static_cast<std::uint16_t>(Wave(seconds, 250, 6, 300, 0));
    registers[kClimateBase + 1] = static_cast<std::uint16_t>(Wave(seconds, 500, 15, 420, 1));
    registers[kClimateBase + 2] = 120;  // voltage unbalance A, % × 100
    registers[kClimateBase + 3] = 135;  // voltage unbalance B
    registers[kClimateBase + 4] = 350;  // current unbalance A
    registers[kClimateBase + 5] = 410;  // current unbalance B
    for (int address = kFirstStatus; address <= kLastStatus; ++address) registers[address] = 0;
    registers[kSentinelAddress] = kSentinelValue;
}

}  // namespace qk52v_sim
