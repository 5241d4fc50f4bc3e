// A print job's command (the target cmd:PROGRAM ARGS...): started without a
// shell, the job's bytes on its standard input. Used by the printer port (dos/printer).
//
// A command never holds the program: a job fails when the command takes no
// input for the time-out (10 s) while bytes wait, when it has not ended the
// time-out after its input was closed, when it ends with a non-zero status or
// by a signal, when it ends without having read the whole job (bytes left
// unread on its pipe), or when the user gives up (the give-up check, asked
// while the job waits). A failed command is killed.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Starts the command; 0 or a DOS error code.
int CommandStart(std::vector<std::string>& arguments);
// Writes the bytes to the command's input; 0 or a DOS error code (the job has
// then failed and the command is gone).
int CommandWrite(const void* bytes, size_t count);
// Closes the command's input and waits for its end; 0 when it read the whole
// job and ended well, else a DOS error code. Nothing happens when no command runs.
int CommandEnd();
// Whether a command job is running.
bool CommandRunning();

// The time-out in milliseconds, and the check that gives a waiting job up.
void CommandTimeout(unsigned ms);
void CommandGiveUp(bool (*check)());
