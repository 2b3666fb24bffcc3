#pragma once
// What the silicon of each catalogue row holds where a programmer identifies it: the bytes of the
// identification block in the loader ROM (0x0FF0-0x0FFF) and the configuration fuses that JTAG reads
// (IR 0x29). The values are TI's device data as published (the device database of the FET library,
// SLAU319/SLAU320, the datasheets), kept apart from the product's catalogue so that a test can hold
// the catalogue against them. Rows for parts TI's data does not list (the preliminary and prototype
// rows, the TMS430 parts) carry the bytes their catalogue row asks for.
#include <array>
#include <cstdint>

struct SiliconFacts {
  uint8_t family[2];     // 0x0FF0, 0x0FF1: the device family (F1 49 = F13x/F14x)
  uint8_t revision;      // 0x0FF2
  uint8_t fab;           // 0x0FF3
  uint8_t self[2];       // 0x0FF8, 0x0FF9
  uint8_t config;        // 0x0FFD: 'E', 'G', 'W' and 0x01 on some families; 0xFF where TI reads nothing
  uint8_t fuses;         // the configuration fuses
  uint16_t bslVersion;   // the ROM loader, BCD major first (0x0161 = 1.61), at 0x0FFA/0x0FFB
};

// The facts of a catalogue row; a row outside 0-49 is taken as 0 (a device no catalogue knows).
const SiliconFacts& SiliconFactsOf(int row);
// The identification block 0x0FF0-0x0FFF those facts make; unprogrammed ROM (0xFF) elsewhere.
std::array<uint8_t, 16> IdentificationBlock(const SiliconFacts& facts);
