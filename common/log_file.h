// Reading a log file in large blocks, for both readings.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kiv {

// Bytes readable after the end of each block given to a sink.
inline constexpr size_t kBlockPadding = 64;

// Opens `path` for reading (binary, never creating it) and passes its bytes
// to `sink` in blocks, in order; each block is followed in memory by
// kBlockPadding readable bytes. Returns false with `error` set to the
// system's reason when the file cannot be opened or a read fails; on a
// read failure `sink` may already have received the first blocks.
bool ReadFileBlocks(const std::string &path, const std::function<void(std::string_view)> &sink, std::string &error);

// The same for a regular file only: a pipe, a device or a directory at
// `path` gives false with `error` "not a regular file" and is never read
// (nor waited for: the open does not block).
bool ReadRegularFileBlocks(const std::string &path, const std::function<void(std::string_view)> &sink,
                           std::string &error);

}  // namespace kiv
