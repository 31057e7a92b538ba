/*
 * Helpers between Motif and the rest of the manager: they move text between std::string and
 * widgets, measure it in a widget's own fonts, keep a shell on the screen and create file dialogs.
 * Compound strings made here are freed in the same function, since the widgets keep copies.
 * SelectedPath reads the call data which the OK callback given to CreateFileDialog receives.
 */
#include "xm_util.h"

#include <Xm/FileSB.h>
#include <Xm/Text.h>

#include <algorithm>

#include "app_shell.h"

// Walks the string's components, keeping text and turning separators into newlines; others, such
// as direction, are dropped. A null string gives empty text.
std::string XmStringToText(XmString s) {
  std::string text;
  XmStringContext context;
  if (s == nullptr || !XmStringInitContext(&context, s)) return text;
  unsigned int length = 0;
  XtPointer value = nullptr;
  for (XmStringComponentType type;
       (type = XmStringGetNextTriple(context, &length, &value)) != XmSTRING_COMPONENT_END;) {
    if (type == XmSTRING_COMPONENT_TEXT || type == XmSTRING_COMPONENT_LOCALE_TEXT)
      text.append(static_cast<const char *>(value), length);
    else if (type == XmSTRING_COMPONENT_SEPARATOR)
      text += '\n';
    // Each value is an allocated copy. Clearing the pointer keeps a component without a value from
    // freeing the previous one again.
    XtFree(static_cast<char *>(value));
    value = nullptr;
  }
  XmStringFreeContext(context);
  return text;
}

// XmTextGetString returns an allocated copy, so it is released once the text is in `value`.
std::string FieldText(Widget text) {
  char *raw = XmTextGetString(text);
  if (raw == nullptr) return {};
  std::string value(raw);
  XtFree(raw);
  return value;
}

void SetFieldText(Widget text, const std::string &value) {
  XmTextSetString(text, const_cast<char *>(value.c_str()));
  // Scrolls to the end, so that a path too long for the field shows its file name.
  XmTextShowPosition(text, XmTextGetLastPosition(text));
}

// Reading the label string yields a copy that the caller must free.
std::string LabelText(Widget label) {
  XmString s = nullptr;
  XtVaGetValues(label, XmNlabelString, &s, nullptr);
  std::string text = XmStringToText(s);
  XmStringFree(s);
  return text;
}

// XmStringCreateLtoR turns newlines into separators, which XmStringToText turns back.
void SetLabelText(Widget label, const std::string &value) {
  XmString s = XmStringCreateLtoR(const_cast<char *>(value.c_str()), const_cast<char *>(XmFONTLIST_DEFAULT_TAG));
  XtVaSetValues(label, XmNlabelString, s, nullptr);
  XmStringFree(s);
}

namespace {

XmRenderTable RenderTable(Widget widget) {
  XmRenderTable table = nullptr;
  XtVaGetValues(widget, XmNrenderTable, &table, nullptr);
  return table;
}

}  // namespace

int TextWidth(Widget widget, const std::string &text) {
  XmString s = XmStringCreateLtoR(const_cast<char *>(text.c_str()), const_cast<char *>(XmFONTLIST_DEFAULT_TAG));
  const int width = s != nullptr ? XmStringWidth(RenderTable(widget), s) : 0;
  XmStringFree(s);
  return width;
}

// The sample has a tall letter and a descender; the result is at least 1, even if nothing can be
// measured.
int LineHeight(Widget widget) {
  XmString s = XmStringCreateLocalized(const_cast<char *>("Wg"));
  const int height = s != nullptr ? XmStringHeight(RenderTable(widget), s) : 0;
  XmStringFree(s);
  return std::max(height, 1);
}

// Calls `fit` with fewer and fewer columns until its text measures at most `width` pixels. With
// width 100 and an "i" of 2 pixels it starts at 50 columns; if that text measures 250, the next
// try is 50 * 100 / 250 = 20. The result can still be too wide at five columns or after 16
// retries.
std::string FitToWidth(Widget widget, int width, const std::function<std::string(std::size_t columns)> &fit) {
  constexpr std::size_t kFewest = 5;
  // No more columns than of the narrowest character fit; then fewer, in
  // the ratio of the width to what the last try measured.
  std::size_t columns = std::max<std::size_t>(kFewest, width / std::max(1, TextWidth(widget, "i")));
  std::string shown = fit(columns);
  for (int tries = 0; tries < 16 && columns > kFewest; ++tries) {
    const int measured = TextWidth(widget, shown);
    if (measured <= width) break;
    // Taking at least one column off makes every retry smaller, even when the ratio rounds to no
    // change.
    columns = std::max(kFewest, std::min(columns - 1, columns * static_cast<std::size_t>(std::max(width, 0)) /
                                                          static_cast<std::size_t>(measured)));
    shown = fit(columns);
  }
  return shown;
}

void KeepOnScreen(Widget shell) {
  Position x = 0, y = 0;
  Dimension width = 0, height = 0, border = 0;
  XtVaGetValues(shell, XmNx, &x, XmNy, &y, XmNwidth, &width, XmNheight, &height, XmNborderWidth, &border, nullptr);
  Screen *screen = XtScreen(shell);
  // The lower bound is applied last, so a shell larger than the screen starts at 0. A size of 800
  // at 1300 on a 1920 screen moves to 1120.
  auto fit = [](int at, int size, int screen_size) { return std::max(0, std::min(at, screen_size - size)); };
  const int new_x = fit(x, width + 2 * border, WidthOfScreen(screen));
  const int new_y = fit(y, height + 2 * border, HeightOfScreen(screen));
  if (new_x != x || new_y != y)
    XtVaSetValues(shell, XmNx, static_cast<Position>(new_x), XmNy, static_cast<Position>(new_y), nullptr);
}

// Leaves `path` untouched when it returns false; true can still come with an empty path.
bool SelectedPath(XtPointer call_data, std::string &path) {
  const auto *selection = static_cast<XmFileSelectionBoxCallbackStruct *>(call_data);
  if (selection == nullptr || selection->value == nullptr) return false;
  path = XmStringToText(selection->value);
  return true;
}

// Needs `toplevel` set, as the dialog's parent. The dialog is returned unmanaged, so it shows only
// once the caller manages it; `client_data` must stay valid as long as `ok` can be called.
Widget CreateFileDialog(const char *name, const char *pattern, const char *title, XtCallbackProc ok,
                        XtPointer client_data) {
  Widget dialog = XmCreateFileSelectionDialog(toplevel, const_cast<char *>(name), nullptr, 0);
  XtUnmanageChild(XmFileSelectionBoxGetChild(dialog, XmDIALOG_HELP_BUTTON));
  XmString pattern_text = XmStringCreateLocalized(const_cast<char *>(pattern));
  XmString title_text = XmStringCreateLocalized(const_cast<char *>(title));
  XtVaSetValues(dialog, XmNautoUnmanage, True, XmNpattern, pattern_text, XmNdialogTitle, title_text, nullptr);
  XmStringFree(pattern_text);
  XmStringFree(title_text);
  XtAddCallback(dialog, XmNokCallback, ok, client_data);
  return dialog;
}
