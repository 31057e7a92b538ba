#include "xm_util.h"

#include <Xm/FileSB.h>
#include <Xm/Text.h>

#include "srvmgr.h"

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
    XtFree(static_cast<char *>(value));
    value = nullptr;
  }
  XmStringFreeContext(context);
  return text;
}

std::string FieldText(Widget text) {
  char *raw = XmTextGetString(text);
  if (raw == nullptr) return {};
  std::string value(raw);
  XtFree(raw);
  return value;
}

void SetFieldText(Widget text, const std::string &value) {
  XmTextSetString(text, const_cast<char *>(value.c_str()));
  XmTextShowPosition(text, XmTextGetLastPosition(text));
}

std::string LabelText(Widget label) {
  XmString s = nullptr;
  XtVaGetValues(label, XmNlabelString, &s, nullptr);
  std::string text = XmStringToText(s);
  XmStringFree(s);
  return text;
}

void SetLabelText(Widget label, const std::string &value) {
  XmString s = XmStringCreateLtoR(const_cast<char *>(value.c_str()), const_cast<char *>(XmFONTLIST_DEFAULT_TAG));
  XtVaSetValues(label, XmNlabelString, s, nullptr);
  XmStringFree(s);
}

bool SelectedPath(XtPointer call_data, std::string &path) {
  const auto *selection = static_cast<XmFileSelectionBoxCallbackStruct *>(call_data);
  if (selection == nullptr || selection->value == nullptr) return false;
  path = XmStringToText(selection->value);
  return true;
}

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
