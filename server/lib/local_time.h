#pragma once

#include <ctime>

namespace kiv::server {

// The broken-down local time of when, without the shared buffer of
// std::localtime.
struct tm LocalTimeOf(std::time_t when);

}  // namespace kiv::server
