// The main screen and the main menu.
#pragma once

// Draws the main screen: background, title, the five buttons, the top bar.
void MainScreen();
// Runs the main menu until the quit confirmation says end (MenuState 9).
void MainMenu();
// Leaves graphics and returns to DataPath.
void ShutDown();
