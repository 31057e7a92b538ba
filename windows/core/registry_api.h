// The registry calls that Norvane makes, behind a seam: the real form calls
// ADVAPI32 (registry_win.h), the test form is a fake that can fail on demand.
// Every key is under HKEY_LOCAL_MACHINE.
#pragma once

#include <cstdint>
#include <string>

#include "seam_handle.h"

namespace kiv::windows {

// Access rights as the registry numbers them.
constexpr std::uint32_t kKeyQueryValue = 0x1;
constexpr std::uint32_t kKeyWrite = 0x20006;

class RegistryApi {
 public:
  // Opaque numbers standing for HKEYs, 0 meaning none; every key returned
  // must be given to Close.
  using Key = std::uintptr_t;
  virtual ~RegistryApi() = default;
  // Opens an existing key, or answers 0.
  virtual Key OpenKey(const std::string &subKey, std::uint32_t access) = 0;
  // Reads a value of at most four bytes as an unsigned 32-bit number (bytes
  // it does not fill are zero); false if it is absent or longer.
  virtual bool QueryValue32(Key key, const std::string &name, std::uint32_t &value) = 0;
  // Opens a key, creating it (non-volatile) when it is missing; 0 on failure.
  virtual Key CreateKey(const std::string &subKey, std::uint32_t access) = 0;
  // Writes a REG_DWORD value.
  virtual bool SetDwordValue(Key key, const std::string &name, std::uint32_t value) = 0;
  virtual void Close(Key key) = 0;
};

// Owns a key of a RegistryApi (an HKEY on Windows) and closes it when it goes
// out of scope.
using ScopedRegistryKey = OwnedSeamHandle<RegistryApi, RegistryApi::Key>;

}  // namespace kiv::windows
