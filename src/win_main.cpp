// The Windows entry point of install.exe; the start-up itself is RunProgram.
#include <windows.h>

#include "wizard/program_entry.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR command_line, int) {
  return RunProgram(instance, command_line);
}
