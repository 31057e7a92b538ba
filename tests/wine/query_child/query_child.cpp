// A stand-in for the query application in the Wine tests of the Query
// button: what it prints follows the name of the license file it is given.
//   order...  lines written by turns to standard output and standard error
//   silent... nothing
//   args...   the number of its arguments and each argument in brackets
//   long...   200,000 bytes of numbered lines
//   startup...  one line on how it was started: the show state it was given,
//             its console window, its standard input
//   hang...   one line, then it waits forever with its output open
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Unbuffered, so that the two streams reach the pipe in the order written.
void Write(DWORD stream, const std::string &text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string BaseName(const std::string &path) {
  const std::string::size_type slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool StartsWith(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? BaseName(argv[1]) : "";
  if (StartsWith(mode, "order")) {
    for (int i = 1; i <= 6; ++i) {
      const bool toError = i % 2 == 0;
      Write(toError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE,
            std::string(toError ? "error " : "output ") + std::to_string(i) + "\r\n");
      Sleep(20);
    }
  } else if (StartsWith(mode, "args")) {
    std::string text = std::to_string(argc - 1);
    for (int i = 1; i < argc; ++i) text += std::string(" [") + argv[i] + "]";
    Write(STD_OUTPUT_HANDLE, text + "\r\n");
  } else if (StartsWith(mode, "long")) {
    std::string text;
    char line[32];
    for (int i = 0; text.size() < 200000; ++i) {
      std::snprintf(line, sizeof line, "line %06d\r\n", i);
      text += line;
    }
    Write(STD_OUTPUT_HANDLE, text.substr(0, 200000));
  } else if (StartsWith(mode, "startup")) {
    // How it was started: its window's show state, its console, its input.
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    const HWND console = GetConsoleWindow();
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    std::string text = "show window: ";
    text += (startup.dwFlags & STARTF_USESHOWWINDOW) ? std::to_string(startup.wShowWindow) : std::string("not given");
    text += "; console window: ";
    text += !console ? "none" : IsWindowVisible(console) ? "visible" : "hidden";
    text += "; standard input: ";
    text += (input == nullptr || input == INVALID_HANDLE_VALUE) ? "none" : "a handle";
    Write(STD_OUTPUT_HANDLE, text + "\r\n");
  } else if (StartsWith(mode, "hang")) {
    Write(STD_OUTPUT_HANDLE, "still running\r\n");
    for (;;) Sleep(1000);
  } else if (!StartsWith(mode, "silent")) {
    Write(STD_ERROR_HANDLE, "query child: unknown license name " + mode + "\r\n");
    return 2;
  }
  return 0;
}
