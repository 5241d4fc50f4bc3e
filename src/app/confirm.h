// The quit and close confirmations and the wait under the message dialogs.
// Each follows the poll-loop convention, does not reset DialogExit on entry
// and leaves it at 2.
#pragma once

// Asks whether to end the program. LastKey: Enter, Esc or "E" = end, "Z" = back.
void QuitConfirm();
// Asks whether to close the current function. LastKey: "S", Esc or Enter =
// close, "Z" = stay, "P" = the intake's shortcut to the save dialog. Leaves
// the pointer at (105, 180).
void CloseConfirm();
// Waits for close, abort, retry or a drive letter under a message dialog the
// caller has drawn. Result in LastKey and MenuState.
void WaitForChoice();
