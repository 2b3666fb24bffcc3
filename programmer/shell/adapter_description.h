#pragma once
// What an adapter and its port stand for on this machine, as a person checks it before trusting a
// run: "BSL(COM7) on /dev/ttyUSB0", "RAW(LPT1) on /dev/parport0", "FET(TIUSB) with libmsp430.so".
#include <cstdint>
#include <string>

// The status pane's text for an ADAPTER_TYPE value and the port its adapter is given: "BSL(COM7)";
// empty for a number that names no kind.
std::string AdapterPaneText(uint32_t kind, const std::string& port);

// kind is an ADAPTER_TYPE value; port the name the adapter is given.
std::string DescribeAdapterPort(uint32_t kind, const std::string& port);
