/*
 * Fills a caller-owned structure through localtime_r, so concurrent calls share no result.
 */
#include "local_time.h"

namespace kiv::server {

struct tm LocalTimeOf(std::time_t when) {
  struct tm parts {};
  ::localtime_r(&when, &parts);
  return parts;
}

}  // namespace kiv::server
