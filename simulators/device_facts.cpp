#include "simulators/device_facts.h"

#include "programmer/adapters/device_catalogue.h"

namespace {

// A production part's revision and fab bytes where TI's data leaves them open; no byte at 0x0FFD.
constexpr uint8_t kRevision = 0x01, kFab = 0x40, kNoConfig = 0xFF;

// Configuration bytes at 0x0FFD (TI compares them under the mask 0x7F).
constexpr uint8_t kConfigE = 0x45;  // F42x, FE42x
constexpr uint8_t kConfigG = 0x47;  // F42x0, FG43x
constexpr uint8_t kConfigW = 0x57;  // FW42x, F41x in the 0x27 family

// Loaders: early F13x and F11x parts carry 1.10, the F14x and F16x/F161x lines the late 1.61; the
// F2xx part and the TMS parts get the nearest 1.x.
constexpr SiliconFacts kFacts[] = {
    // family      rev       fab   self          config     fuses  loader
    {{0x00, 0x00}, kRevision, kFab, {0x00, 0x00}, kNoConfig, 0, 0x0161},  // 0 no device
    {{0xF1, 0x12}, 0x00, 0x43, {0x00, 0x08}, kNoConfig, 0, 0x0110},       // 1 F11x1 prototype
    {{0xF1, 0x12}, 0x10, 0x40, {0x00, 0x00}, kNoConfig, 0, 0x0110},       // 2 F11x1
    {{0xF1, 0x49}, kRevision, kFab, {0x00, 0x00}, kNoConfig, 5, 0x0110},  // 3 F133
    {{0xF1, 0x49}, kRevision, kFab, {0x00, 0x00}, kNoConfig, 4, 0x0110},  // 4 F135
    {{0xF1, 0x49}, kRevision, kFab, {0x00, 0x00}, kNoConfig, 2, 0x0161},  // 5 F147
    {{0xF1, 0x49}, kRevision, kFab, {0x00, 0x00}, kNoConfig, 1, 0x0161},  // 6 F148
    {{0xF1, 0x49}, kRevision, kFab, {0x00, 0x00}, kNoConfig, 0, 0x0161},  // 7 F149
    {{0xF4, 0x03}, 0x00, 0x40, {0x00, 0x00}, kNoConfig, 0, 0x0130},       // 8 F413 preliminary
    {{0xF4, 0x13}, 0x02, 0x40, {0x00, 0x00}, kNoConfig, 0, 0x0130},       // 9 F41x
    {{0xF1, 0x12}, 0x13, 0x40, {0x00, 0x00}, kNoConfig, 0, 0x0130},       // 10 F11x1A
    {{0xF1, 0x23}, kRevision, kFab, {0x00, 0x00}, kNoConfig, 0, 0x0140},  // 11 F12x
    {{0xF4, 0x37}, kRevision, kFab, {0x00, 0x00}, kNoConfig, 0, 0x0160},  // 12 F43x, 80 pins
    // The 100-pin F43x is the F44x die told apart by its fuses; its ROM holds the F44x's 0x00.
    {{0xF4, 0x49}, kRevision, kFab, {0x00, 0x00}, 0x00, 2, 0x0160},       // 13 F43x, 100 pins
    {{0xF4, 0x49}, kRevision, kFab, {0x00, 0x00}, 0x00, 0, 0x0160},       // 14 F44x
    {{0x12, 0x32}, 0x00, 0x40, {0x00, 0x00}, kNoConfig, 0, 0x0160},       // 15 F12x2 preliminary
    {{0x11, 0x32}, kRevision, kFab, {0x00, 0x00}, kNoConfig, 0, 0x0160},  // 16 F11x2
    {{0x12, 0x32}, 0x10, 0x40, {0x00, 0x00}, kNoConfig, 0, 0x0160},       // 17 F12x2/F11x2
    {{0xF1, 0x69}, 0x00, 0x40, {0x00, 0x00}, kNoConfig, 0, 0x0161},       // 18 F16x preliminary
    {{0xF4, 0x27}, 0x00, kFab, {0x00, 0x00}, kConfigE, 2, 0x0160},        // 19 FE423, P revision
    {{0xF4, 0x27}, 0x00, kFab, {0x00, 0x00}, kConfigE, 1, 0x0160},        // 20 FE425, P revision
    {{0xF4, 0x27}, 0x00, kFab, {0x00, 0x00}, kConfigE, 0, 0x0160},        // 21 FE427, P revision
    {{0xF4, 0x27}, 0x10, kFab, {0x00, 0x00}, kConfigE, 2, 0x0160},        // 22 FE423, N revision
    {{0xF4, 0x27}, 0x10, kFab, {0x00, 0x00}, kConfigE, 1, 0x0160},        // 23 FE425, N revision
    {{0xF4, 0x27}, 0x10, kFab, {0x00, 0x00}, kConfigE, 0, 0x0160},        // 24 FE427, N revision
    {{0xF4, 0x27}, kRevision, kFab, {0x00, 0x00}, kConfigE, 2, 0x0160},   // 25 FE423
    {{0xF4, 0x27}, kRevision, kFab, {0x00, 0x00}, kConfigE, 1, 0x0160},   // 26 FE425
    {{0xF4, 0x27}, kRevision, kFab, {0x00, 0x00}, kConfigE, 0, 0x0160},   // 27 FE427
    {{0xF4, 0x27}, kRevision, kFab, {0x00, 0x00}, kConfigE, 6, 0x0160},   // 28 F423
    {{0xF4, 0x27}, kRevision, kFab, {0x00, 0x00}, kConfigE, 5, 0x0160},   // 29 F425
    {{0xF4, 0x27}, kRevision, kFab, {0x00, 0x00}, kConfigE, 4, 0x0160},   // 30 F427
    {{0xF4, 0x27}, kRevision, kFab, {0x00, 0x00}, kConfigW, 0, 0x0160},   // 31 FW42x/F41x
    {{0xF4, 0x27}, kRevision, kFab, {0x00, 0x00}, kConfigG, 6, 0x0161},   // 32 F4230
    {{0xF4, 0x27}, kRevision, kFab, {0x00, 0x00}, kConfigG, 5, 0x0161},   // 33 F4250
    {{0xF4, 0x27}, kRevision, kFab, {0x00, 0x00}, kConfigG, 4, 0x0161},   // 34 F42x0
    {{0xF1, 0x69}, kRevision, kFab, {0x00, 0x00}, kNoConfig, 6, 0x0161},  // 35 F155
    {{0xF1, 0x69}, kRevision, kFab, {0x00, 0x00}, kNoConfig, 5, 0x0161},  // 36 F156
    {{0xF1, 0x69}, kRevision, kFab, {0x00, 0x00}, kNoConfig, 4, 0x0161},  // 37 F157
    {{0xF1, 0x69}, kRevision, kFab, {0x00, 0x00}, kNoConfig, 2, 0x0161},  // 38 F167
    {{0xF1, 0x69}, kRevision, kFab, {0x00, 0x00}, kNoConfig, 1, 0x0161},  // 39 F168
    {{0xF1, 0x69}, kRevision, kFab, {0x00, 0x00}, kNoConfig, 0, 0x0161},  // 40 F169
    {{0xF1, 0x6C}, kRevision, kFab, {0x00, 0x00}, kNoConfig, 3, 0x0161},  // 41 F1610
    {{0xF1, 0x6C}, kRevision, kFab, {0x00, 0x00}, kNoConfig, 0, 0x0161},  // 42 F1611
    {{0xF1, 0x6C}, kRevision, kFab, {0x00, 0x00}, kNoConfig, 6, 0x0161},  // 43 F1612
    {{0xF1, 0x6C}, kRevision, kFab, {0x00, 0x00}, kNoConfig, 7, 0x0161},  // 44 F169 on the F161x die
    {{0xF4, 0x39}, kRevision, kFab, {0x00, 0x00}, kConfigG, 0, 0x0160},   // 45 FG43x
    {{0xF2, 0x13}, kRevision, kFab, {0x00, 0x00}, 0x01, 0, 0x0161},       // 46 F21x1 (F21x2: 0x02)
    {{0xAF, 0x13}, 0x90, kFab, {0x00, 0x00}, kNoConfig, 0, 0x0110},       // 47 TMS430FCAS001
    {{0xAF, 0x12}, 0x50, kFab, {0x00, 0x00}, kNoConfig, 0, 0x0110},       // 48 TMS430FCAS003
    // "DEFAULT" stands for the tracker's MSP430F149.
    {{0xF1, 0x49}, kRevision, kFab, {0x00, 0x00}, kNoConfig, 0, 0x0161},  // 49 DEFAULT
};
static_assert(std::size(kFacts) == kDeviceRowCount, "one row of facts per catalogue row");

}  // namespace

const SiliconFacts& SiliconFactsOf(int row) {
  return kFacts[row >= 0 && row < kDeviceRowCount ? row : 0];
}

std::array<uint8_t, 16> IdentificationBlock(const SiliconFacts& facts) {
  std::array<uint8_t, 16> id;
  id.fill(0xFF);
  id[0x0] = facts.family[0];
  id[0x1] = facts.family[1];
  id[0x2] = facts.revision;
  id[0x3] = facts.fab;
  id[0x8] = facts.self[0];
  id[0x9] = facts.self[1];
  id[0xA] = static_cast<uint8_t>(facts.bslVersion >> 8);
  id[0xB] = static_cast<uint8_t>(facts.bslVersion);
  id[0xD] = facts.config;
  return id;
}
