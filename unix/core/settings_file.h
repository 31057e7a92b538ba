// The Unix manager's settings file kiv_lsrv.bin: four length-prefixed paths
// (server, query, license, log) and the window geometry (form width and
// height, shell x and y), each integer 32 bits in the machine's byte order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kiv::unix {

inline constexpr const char *kSettingsFileName = "kiv_lsrv.bin";

enum PathIndex { kServerPath, kQueryPath, kLicensePath, kLogPath, kPathCount };

struct StoredGeometry {
  std::int32_t width = 0;   // of the main form
  std::int32_t height = 0;  // of the main form
  std::int32_t x = 0;       // of the shell, as the toolkit reported it
  std::int32_t y = 0;
};

// What a settings file held. A record that could not be read whole, and
// every record after it, is absent: the caller keeps what it had for it.
struct LoadedSettings {
  std::array<std::optional<std::string>, kPathCount> paths;
  std::optional<std::int32_t> width, height, x, y;
};

// Reads the file; nullopt when it cannot be opened or is not a regular file
// (a pipe or a device is never read: it could block or never end). A path
// of any length that the file holds is read back; a length that is
// negative or longer than what is left of the file (a damaged file, or one
// from a machine of the other byte order) ends the reading as a short read
// does, so nothing larger than the file is ever allocated.
std::optional<LoadedSettings> LoadSettingsFile(const std::string &file);

// Writes all eight records as SaveFile (file_save.h) does: only when the
// file may be written (or created), through a temporary file beside it
// where that keeps the file's identity. A pipe or a device in its place is
// left alone. Removes temporary files that a killed save left beside it.
// Returns false on failure (the caller stays silent about it).
bool SaveSettingsFile(const std::string &file, const std::array<std::string, kPathCount> &paths,
                      const StoredGeometry &geometry);

}  // namespace kiv::unix
