#pragma once

// Called by the main menu: searches the catalogue; returns with MenuState 5.
void SearchDiskettes();
