#pragma once

// Called by the main menu: prints labels and box listings; returns with MenuState 5.
void PrintMenu();
