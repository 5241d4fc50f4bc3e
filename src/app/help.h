// The help page of the main menu.
#pragma once

// Shows the help page until the user closes it; returns with MenuState 0 and LastKey ".".
void HelpScreen();
