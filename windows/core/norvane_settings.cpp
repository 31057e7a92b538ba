#include "norvane_settings.h"

namespace kiv::windows {

void StoreSettingsFields(framework::ArchiveWriter &writer, const NorvaneSettings &settings) {
  writer.WriteCountedString(settings.serverPath);
  writer.WriteCountedString(settings.licensePath);
  writer.WriteCountedString(settings.logPath);
  writer.WriteCountedString(settings.queryPath);
  for (std::int32_t width : settings.colWidth) writer.WriteInt32(width);
}

bool LoadSettingsFields(framework::ArchiveReader &reader, NorvaneSettings &settings) noexcept {
  // Each field is assigned only once it has been read whole; any failure,
  // including running out of memory, ends the reading where it is.
  try {
    settings.serverPath = reader.ReadCountedString();
    settings.licensePath = reader.ReadCountedString();
    settings.logPath = reader.ReadCountedString();
    settings.queryPath = reader.ReadCountedString();
    for (std::int32_t &width : settings.colWidth) width = reader.ReadInt32();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace kiv::windows
