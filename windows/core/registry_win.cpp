/*
 * Carries out the RegistryApi calls with the ANSI registry functions, passing each HKEY to callers
 * as a number and reporting a failed open, read or write as 0 or false without its error code.
 */
#include "registry_win.h"

#include <windows.h>

namespace kiv::windows {

namespace {

HKEY AsHkey(RegistryApi::Key key) { return reinterpret_cast<HKEY>(key); }
RegistryApi::Key FromHkey(HKEY key) { return reinterpret_cast<RegistryApi::Key>(key); }

}  // namespace

RegistryApi::Key WindowsRegistry::OpenKey(const std::string &subKey, std::uint32_t access) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, access, &key) != ERROR_SUCCESS) return 0;
  return FromHkey(key);
}

bool WindowsRegistry::QueryValue32(Key key, const std::string &name, std::uint32_t &value) {
  BYTE bytes[4] = {};
  DWORD size = sizeof bytes;
  // The type is not asked for, so a value of any type passes if it fits; a longer one makes the
  // call fail with ERROR_MORE_DATA. `value` is left untouched on failure.
  if (RegQueryValueExA(AsHkey(key), name.c_str(), nullptr, nullptr, bytes, &size) != ERROR_SUCCESS) return false;
  // Lowest byte first: a two-byte value 01 02 gives 0x0201, or 513, its missing upper bytes
  // staying zero from the array's initialisation.
  value = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
          static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  return true;
}

RegistryApi::Key WindowsRegistry::CreateKey(const std::string &subKey, std::uint32_t access) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return 0;
  return FromHkey(key);
}

bool WindowsRegistry::SetDwordValue(Key key, const std::string &name, std::uint32_t value) {
  const DWORD data = value;
  return RegSetValueExA(AsHkey(key), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&data), sizeof data) ==
         ERROR_SUCCESS;
}

void WindowsRegistry::Close(Key key) { RegCloseKey(AsHkey(key)); }

}  // namespace kiv::windows
