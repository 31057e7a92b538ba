// The RegistryApi of the real Windows registry (ADVAPI32), under
// HKEY_LOCAL_MACHINE.
#pragma once

#include "registry_api.h"

namespace kiv::windows {

class WindowsRegistry : public RegistryApi {
 public:
  Key OpenKey(const std::string &subKey, std::uint32_t access) override;
  bool QueryValue32(Key key, const std::string &name, std::uint32_t &value) override;
  Key CreateKey(const std::string &subKey, std::uint32_t access) override;
  bool SetDwordValue(Key key, const std::string &name, std::uint32_t value) override;
  void Close(Key key) override;
};

}  // namespace kiv::windows
