#pragma once
// Error numbers of the bootstrap-loader and parallel-port JTAG kinds, and the string-table entries
// that hold their texts. The numbers are what LastError answers: keep them.

enum BslErrorNumber {
  BslNoError = 0,
  BslUnspecificError = 1,
  BslOpenFailed = 2,
  BslSyncFailed = 3,
  BslHeaderTimeout = 4,
  BslFrameTimeout = 5,
  BslBadChecksum = 6,
  BslNakReceived = 7,
  BslCommandFailed = 8,
  BslCloseFailed = 9,
  BslNotImplemented = 10,
  BslPatchFailed = 11,
  BslOldVersion = 12,
  BslPasswordMismatch = 13,
  // The target's identification bytes are not those of the device the user named.
  BslWrongDevice = 14,
};

// Error numbers of the parallel-port JTAG kind (RAW). Number 15 has no text and is never set; 2, 9
// and 10 have texts but nothing sets them.
enum RawErrorNumber {
  RawNoError = 0,
  RawPortAccessFailed = 1,
  RawInvalidParameter = 2,
  RawDeviceNotFound = 3,
  RawUnknownDevice = 4,
  RawReadFailed = 5,
  RawWriteFailed = 6,
  RawFuseReadFailed = 7,
  RawResetFailed = 8,
  RawEraseFailed = 9,
  RawRunFailed = 10,
  RawVerifyFailed = 11,
  RawBadJtagId = 12,
  RawFuseBlown = 13,
  RawTiberNotFound = 14,
  RawVoltageError = 16,
  RawTiberSyncFailed = 17,
  RawFuseNotBlown = 18,
};

// String-table entry of a BSL error number; TextBslInvalidErrorNumber outside the table.
int BslErrorStringId(int number);
// String-table entry of a RAW error number: TextRawErrors + n for 0 to 18, else
// TextRawInvalidErrorNumber.
int RawErrorStringId(int number);
