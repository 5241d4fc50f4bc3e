// The program's sequence from start to exit.
#pragma once

// The whole run: start-up, title, main menu, shutdown. Returns after the
// shutdown; the caller ends the process with exit code 0.
void ProgramMain();
