// Bounded forms of texts of any length, for drawing them: the X server
// refuses a text request past about 256 KiB (the whole manager ends with
// an X error), and a window wider or taller than the screen shows nothing
// of what lies beyond it. The texts themselves (a path, a query's output)
// are kept whole by their owners; only what is drawn is bounded. Nothing
// here includes X or Motif.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kiv::unix {

// How much text a place on the screen shows, in characters (a UTF-8
// sequence counts as one) and lines; at least 5 columns and 3 rows.
struct TextArea {
  std::size_t columns = 80;
  std::size_t rows = 24;
};

// `text` with each line longer than the area's columns cut in its middle:
// its start and its end around "...". When more lines than the area's
// rows remain, the middle ones give way to one line "...". A text that
// fits is returned as it is.
std::string ShortenToFit(std::string_view text, TextArea area);

// `text` with each line longer than the area's columns broken into lines
// that fit (after a "/" or a blank in the line's second half when there is
// one, else at the width). When more lines than the area's rows result,
// the first and the last ones are kept around one line saying how many
// were left out. A text that fits is returned as it is.
std::string WrapToFit(std::string_view text, TextArea area);

}  // namespace kiv::unix
