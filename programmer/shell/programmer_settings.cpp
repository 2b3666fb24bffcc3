#include "programmer/shell/programmer_settings.h"

#include <cstdio>
#include <string>

#include "platform/registry.h"
#include "programmer/shell/adapter_kinds.h"
#include "programmer/strings/string_table.h"

namespace {

void ReadPort(const RegistryKey& key, const char* name, char (&field)[kPortNameSize]) {
  std::string text;
  if (key.QueryString(name, text, kPortNameSize)) std::snprintf(field, kPortNameSize, "%s", text.c_str());
}

void ReadNumber(const RegistryKey& key, const char* name, uint32_t& field) {
  uint32_t value = 0;
  if (key.QueryDword(name, value)) field = value;
}

void ReadFlag(const RegistryKey& key, const char* name, bool& field) {
  uint32_t value = 0;
  if (key.QueryDword(name, value)) field = value != 0;
}

}  // namespace

bool ProgrammerSettings::Read() {
  RegistryKey key;
  if (!key.Open(keyName, false)) return false;
  ReadPort(key, "BSL_PORT", bslPort);
  ReadPort(key, "FET_PORT", fetPort);
  ReadPort(key, "RAW_PORT", rawPort);
  ReadNumber(key, "ADAPTER_TYPE", adapterType);
  // A kind that names no adapter would leave the programmer without one; take the default instead.
  if (!FindAdapterKind(adapterType)) adapterType = ProgrammerSettings().adapterType;
  ReadNumber(key, "AutoProgramm", autoProgramm);
  uint32_t gap = gapByte;
  ReadNumber(key, "GAP_BYTE", gap);
  gapByte = static_cast<uint8_t>(gap);
  ReadFlag(key, "GAP_REMOVE", gapRemove);
  ReadFlag(key, "AutoDetect", autoDetect);
  ReadFlag(key, "EraseInfo", eraseInfo);
  ReadFlag(key, "OneInstance", oneInstance);
  ReadFlag(key, "BSL_PATCH", bslPatch);
  ReadFlag(key, "BSL_INV_RST", bslInvRst);
  ReadFlag(key, "BSL_INV_TST", bslInvTst);
  ReadFlag(key, "BSL_HISPEED", bslHispeed);
  ReadFlag(key, "FET_APPLYVCC", fetApplyVcc);
  ReadNumber(key, "OverrideDev", overrideDev);
  ReadNumber(key, "Language", language);
  return true;
}

bool ProgrammerSettings::Store() const {
  RegistryKey key;
  if (!key.Open(keyName, true)) return false;
  key.SetString("BSL_PORT", bslPort);
  key.SetString("FET_PORT", fetPort);
  key.SetString("RAW_PORT", rawPort);
  key.SetDword("ADAPTER_TYPE", adapterType);
  key.SetDword("AutoProgramm", autoProgramm);
  key.SetDword("AutoDetect", autoDetect);
  key.SetDword("GAP_BYTE", gapByte);
  key.SetDword("GAP_REMOVE", gapRemove);
  key.SetDword("EraseInfo", eraseInfo);
  key.SetDword("OneInstance", oneInstance);
  key.SetDword("BSL_PATCH", bslPatch);
  key.SetDword("BSL_INV_RST", bslInvRst);
  key.SetDword("BSL_INV_TST", bslInvTst);
  key.SetDword("BSL_HISPEED", bslHispeed);
  key.SetDword("FET_APPLYVCC", fetApplyVcc);
  key.SetDword("OverrideDev", overrideDev);
  key.SetDword("Language", language);
  return key.Close();
}

uint32_t ChooseLanguage(bool store, const std::string& translation) {
  RegistryKey key;
  if (!key.Open(kBurnixKeyPath, false)) return 0;
  uint32_t language = 0;
  if (!key.QueryDword("Language", language)) language = 0;
  if (language == 1 && !LoadTranslation(translation)) language = 0;
  if (store) {
    key.SetDword("Language", language);
    key.Close();
  }
  return language;
}
