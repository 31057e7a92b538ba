// The manager's one information dialog, which every page reports through,
// and the guard that reports a callback's failure in it.
#pragma once

#include <exception>
#include <string>

// Shows `text` in the one modeless information dialog and returns at once.
void MessageBox(const char *text);

// Runs a callback's action so that no exception reaches the toolkit; the
// user is told that the action failed.
template <typename Action>
void Guarded(Action action) {
  try {
    action();
  } catch (const std::exception &e) {
    MessageBox((std::string("The action failed: ") + e.what()).c_str());
  } catch (...) {
    MessageBox("The action failed.");
  }
}
