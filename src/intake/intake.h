#pragma once

// Called by the main menu: reads diskettes into the catalogue (the intake screen); returns with MenuState 0 and LastKey ".".
void IntakeScreen();
