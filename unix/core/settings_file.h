// The Unix manager's settings file kiv_lsrv.bin: four length-prefixed paths
// (server, query, license, log) and the window geometry (form width and
// height, shell x and y), each integer 32 bits in the machine's byte order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr const char *kSettingsFileName = "kiv_lsrv.bin";

// Longest path record the reader accepts.
inline constexpr std::int32_t kMaxStoredPathLength = 1024;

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

// Reads the file; nullopt when it cannot be opened. A path length that is
// negative or larger than kMaxStoredPathLength ends the reading as a short
// read does, so a file from a machine of the other byte order or a damaged
// file never yields garbage.
std::optional<LoadedSettings> LoadSettingsFile(const std::string &file);

// Writes all eight records through a temporary file in the same directory
// that is renamed into place, so the old file stays whole when anything
// fails. Returns false on failure (the caller stays silent about it).
bool SaveSettingsFile(const std::string &file, const std::array<std::string, kPathCount> &paths,
                      const StoredGeometry &geometry);
