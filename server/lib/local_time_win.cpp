/*
 * Fills a local structure through localtime_s, which takes the destination first.
 */
#include "local_time.h"

namespace kiv {

struct tm localTimeOf(std::time_t when) {
  struct tm parts {};
  ::localtime_s(&parts, &when);
  return parts;
}

}  // namespace kiv
