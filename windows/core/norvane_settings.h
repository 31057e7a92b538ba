// The sheet's settings record and its file kiv_lsrv.bin: four paths and the
// six column widths of the log list, in the archive encoding.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "archive_codec.h"

namespace kiv::windows {

constexpr int kLogColumnCount = 6;

// In memory order; the file holds the strings in another order (server,
// license, log, query), then the widths.
struct NorvaneSettings {
  std::string licensePath;
  std::string logPath;
  std::string serverPath;
  std::string queryPath;
  std::array<std::int32_t, kLogColumnCount> colWidth{};  // 0 or less: default width
};

// Writes the ten fields in file order. Throws framework::ArchiveError if the sink fails.
void StoreSettingsFields(framework::ArchiveWriter &writer, const NorvaneSettings &settings);

// Reads the ten fields in file order into `settings`, one whole field at a
// time. Stops silently at the first field that cannot be read whole: the
// fields before it keep what was read, it and the later ones keep the values
// `settings` held. Bytes after the tenth field are not looked at. Returns
// whether all ten fields were read.
bool LoadSettingsFields(framework::ArchiveReader &reader, NorvaneSettings &settings) noexcept;

}  // namespace kiv::windows
