// Process entry of both builds: a window-less GUI program on Windows, a plain
// program on Linux. There is no command line.
#include "service/startup.h"

#ifdef _WIN32
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return service::ServiceMain(); }
#else
int main() { return service::ServiceMain(); }
#endif
