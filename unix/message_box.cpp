#include "message_box.h"

#include <Xm/MessageB.h>

#include <algorithm>
#include <cstddef>

#include "app_shell.h"
#include "display_text.h"
#include "xm_util.h"

namespace {

// The message dialog, made on the first message and reused.
Widget msgdialog;

const char *const kWindowTitle = "KIV License Server Manager";
// Room the message box takes beside and around its text: the symbol, the
// margins, the OK button's row and a window manager's frame.
constexpr int kDialogFrameWidth = 120, kDialogFrameHeight = 140;

}  // namespace

void MessageBox(const char *text) {
  if (msgdialog == nullptr) {
    msgdialog = XmCreateInformationDialog(toplevel, const_cast<char *>("msg"), nullptr, 0);
    XmString title = XmStringCreateLocalized(const_cast<char *>(kWindowTitle));
    XtVaSetValues(msgdialog, XmNdialogTitle, title, nullptr);
    XmStringFree(title);
    XtUnmanageChild(XmMessageBoxGetChild(msgdialog, XmDIALOG_CANCEL_BUTTON));
    XtUnmanageChild(XmMessageBoxGetChild(msgdialog, XmDIALOG_HELP_BUTTON));
  }
  // The text is drawn wrapped to fit the screen, with lines left out in
  // its middle where it is taller: a longer line (a path of any length)
  // would make the box wider than the screen, and past about 256 KiB the X
  // server refuses to draw it at all.
  Widget label = XmMessageBoxGetChild(msgdialog, XmDIALOG_MESSAGE_LABEL);
  Screen *screen = XtScreen(toplevel);
  const std::size_t rows =
      static_cast<std::size_t>(std::max(1, (HeightOfScreen(screen) - kDialogFrameHeight) / LineHeight(label)));
  const std::string shown = FitToWidth(label, WidthOfScreen(screen) - kDialogFrameWidth, [&](std::size_t columns) {
    return kiv::unix::WrapToFit(text, {columns, rows});
  });
  XmString message = XmStringCreateLtoR(const_cast<char *>(shown.c_str()), const_cast<char *>(XmFONTLIST_DEFAULT_TAG));
  XtVaSetValues(msgdialog, XmNmessageString, message, nullptr);
  XmStringFree(message);
  XtManageChild(msgdialog);
  XtPopup(XtParent(msgdialog), XtGrabNone);
  // Centred on the main window, or grown with a longer text, the box may
  // reach past the screen's edge.
  KeepOnScreen(XtParent(msgdialog));
}
