// kiv_mgr's icon for the window manager: the Windows manager's icon.
#pragma once

#include <X11/Intrinsic.h>

// Gives the realized application shell `shell` its icon, in every size the
// icon holds as _NET_WM_ICON and the largest as the Xt icon pixmap with its
// mask (for window managers that read only WM_HINTS). Changes nothing else
// of the window; on a display it cannot draw for, sets only _NET_WM_ICON.
void SetWindowIcon(Widget shell);
