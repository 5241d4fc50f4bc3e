// The label address setup of the main menu.
#pragma once

// Shows, edits and stores the label address (DISK.CFG); returns with MenuState 5 and LastKey ".".
void AddressSetup();
