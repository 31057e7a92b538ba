// How much of a program's output a message box shows: both managers show a
// query's whole output up to a limit, and past it the first part, cut at a
// line end, with a last line saying how much was cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kiv {

// A message box cannot show megabytes of text usefully and can stall the
// window that shows it.
constexpr std::size_t kShownOutputCap = std::size_t{64} * 1024;

// The text to show for an output of `total` bytes that begins with `start`
// (at least its first min(total, cap) bytes). Up to `cap` bytes it is the
// output unchanged; past that it is the output's first `cap` bytes cut after
// their last line feed (or at `cap` when they hold none), ended by a line
// feed, and then "[Output cut: showing the first K of T bytes]".
std::string ShownOutput(std::string_view start, std::size_t total, std::size_t cap = kShownOutputCap);

// The same for a box that shows at most `limit` characters in all: past the
// limit, the first part is cut short enough that it and the last line
// together stay within the limit.
std::string ShownOutputWithin(std::string_view start, std::size_t total, std::size_t limit);

}  // namespace kiv
