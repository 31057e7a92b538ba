// `kiv_report --summary`: its run, from the command line read.
#pragma once

#include "command_line.h"

namespace kiv::summary {

// Runs the summary that `command` asks for; returns the exit status.
int Run(const cli::Command &command);

}  // namespace kiv::summary
