// Reading a log file in large blocks, for both readings.
#pragma once

#include <functional>
#include <string>

#include "padded_bytes.h"

namespace kiv {

// Opens `path` for reading (binary, never creating it), tells `expect` its
// size when it is a regular file, and passes its bytes to `sink` in
// blocks, in order. Returns false with `error` set to the system's reason
// when the file cannot be opened or a read fails; on a read failure `sink`
// may already have received the first blocks.
bool ReadFileBlocks(const std::string &path, const std::function<void(uint64_t)> &expect,
                    const std::function<void(const PaddedBytes &)> &sink, std::string &error);

}  // namespace kiv
