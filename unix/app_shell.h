// The application shell, the one widget that every part of the window
// needs: the parent of every window and dialog of the program.
#pragma once

#include <X11/Intrinsic.h>

// Set once, by BuildWidgetTree, to the shell the toolkit made.
inline Widget toplevel = nullptr;
