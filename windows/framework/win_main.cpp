// The program's entry point. It is compiled into the program itself rather
// than the framework library, so that the linker finds it before the C
// run-time asks for it.
#include "app.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  return kiv::windows::framework::RunApplication(instance);
}
