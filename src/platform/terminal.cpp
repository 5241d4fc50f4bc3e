/*
 * Uses isatty to test a descriptor and the window-size ioctl for its width in columns, falling
 * back to 80.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

bool IsTerminal(int stream) { return isatty(stream) == 1; }

int TerminalColumns(int stream) {
    winsize ws{};
    if (ioctl(stream, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}
