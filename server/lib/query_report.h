#pragma once

#include <string>

#include "license_file.h"

namespace kiv {

// The text kiv_query prints: the license file's features, then whether the
// server answers and, when it does, what is in use. statusReply is the
// server's answer to STATUS; when the server did not answer, serverError
// says why and statusReply is ignored.
std::string formatQueryReport(const LicenseFile& license, bool serverAnswered,
                              const std::string& statusReply, const std::string& serverError);

}  // namespace kiv
