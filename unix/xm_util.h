// Small conversions between Motif widgets and plain strings, shared by the
// manager's callbacks and its GUI tests.
#pragma once

#include <Xm/Xm.h>

#include <cstddef>
#include <functional>
#include <string>

// The whole text of a compound string, line breaks as "\n".
std::string XmStringToText(XmString s);
// The text of an XmText or XmTextField.
std::string FieldText(Widget text);
// Replaces a text field's content and scrolls so that its end shows.
void SetFieldText(Widget text, const std::string &value);
// The label string of a label or button.
std::string LabelText(Widget label);
// Sets a label string from plain text ("\n" starts a new line).
void SetLabelText(Widget label, const std::string &value);
// The width in pixels of the widest line of `text` in `widget`'s font.
// Meant for texts of a screen's width: a width past 65,535 pixels wraps.
int TextWidth(Widget widget, const std::string &text);
// The height in pixels of one line in `widget`'s font.
int LineHeight(Widget widget);
// What `fit(columns)` gives for the most columns (at least 5) whose widest
// line is at most `width` pixels in `widget`'s font. `fit` makes a bounded
// form of a text of any length (display_text.h).
std::string FitToWidth(Widget widget, int width, const std::function<std::string(std::size_t columns)> &fit);
// Moves the shell `shell` as little as needed for the whole of it to lie
// on its screen (where it is no larger than the screen).
void KeepOnScreen(Widget shell);
// The selected path of a file selection dialog's OK call data, whole (line
// breaks as "\n", any length); false without call data or value.
bool SelectedPath(XtPointer call_data, std::string &path);
// A modeless file selection dialog under the application shell, without a
// Help button, closed by OK and Cancel, with `ok` on its OK callbacks.
Widget CreateFileDialog(const char *name, const char *pattern, const char *title, XtCallbackProc ok,
                        XtPointer client_data);
