#include "xm_util.h"

#include <Xm/Text.h>

std::string XmStringToText(XmString s) {
  if (s == nullptr) return {};
  char *raw = static_cast<char *>(
      XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
  if (raw == nullptr) return {};
  std::string text(raw);
  XtFree(raw);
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
  XmString s = XmStringCreateLtoR(const_cast<char *>(value.c_str()),
                                  const_cast<char *>(XmFONTLIST_DEFAULT_TAG));
  XtVaSetValues(label, XmNlabelString, s, nullptr);
  XmStringFree(s);
}
