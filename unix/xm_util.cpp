#include "xm_util.h"

#include <Xm/Text.h>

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
  XmString s = XmStringCreateLtoR(const_cast<char *>(value.c_str()),
                                  const_cast<char *>(XmFONTLIST_DEFAULT_TAG));
  XtVaSetValues(label, XmNlabelString, s, nullptr);
  XmStringFree(s);
}
