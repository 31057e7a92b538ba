// What kiv_mgr's command line asks for, read before the X toolkit starts,
// so that --help and --version answer without a display.
#pragma once

namespace kiv::unix {

enum class ManagerRequest { kRunWindow, kShowHelp, kShowVersion };

// -h/--help or --version anywhere before a "--" (also written with a single
// dash, or shortened, as long as it is unambiguous); everything else is
// left to the X toolkit, whose own options (-display, -geometry, -xrm,
// -synchronous...) are never taken apart into letters. argv is not changed.
ManagerRequest ReadManagerRequest(int argc, char *const *argv);

}  // namespace kiv::unix
