#pragma once

#include <string>

#include "license_file.h"
#include "server_client.h"

namespace kiv::server {

// The text kiv_query prints: the license file's features, then whether the
// server answers and, when it does, what is in use (status is how the
// STATUS request went). When it does not answer, the report says whether it
// is not running, busy, stalled or out of reach, and why.
std::string FormatQueryReport(const LicenseFile &license, const ServerAnswer &status);

}  // namespace kiv::server
