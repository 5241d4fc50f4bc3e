// The terminal the commands write to: whether a stream is one, and its width.
#pragma once

// stream: 1 standard output, 2 standard error.
bool IsTerminal(int stream);
// Columns of the terminal on stream, or 80 when unknown.
int TerminalColumns(int stream);
