#pragma once
// Error numbers of the bootstrap-loader and parallel-port JTAG kinds, and the string-table entries
// that hold their texts.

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

// String-table entry of a BSL error number; 614 ("Invalid error number") outside the table.
int BslErrorStringId(int number);
// String-table entry of a RAW error number: 500 + n for 0 to 18, else 519.
int RawErrorStringId(int number);

// String-table entries the bootstrap-loader adapter hands to its notice.
enum BslNoticeText {
  BslNoticeBlankCheckReadsBack = 240,
  BslNoticeNotBlankAt = 241,
};
