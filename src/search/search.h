// The search function of the main menu: passes of criterion selection,
// value input, hits and the closing question, until the user leaves.
#pragma once
#include <string_view>

#include "catalog/records.h"

// Called by the main menu: searches the catalogue; returns with MenuState 5,
// LastKey ".", the "Suchen" button raised and the work area cleared.
void SearchDiskettes();

// The name criterion: file names first, then (unless Esc ended those) the
// program names and remark lines of every DiskRecord, once per occurrence.
void SearchByName(std::string_view text);
// The box criterion: asks box and number in box with the number stepper and
// offers every DiskRecord with exactly these texts.
void SearchByBox();

// The box and number in box of the box criterion, as decimal texts.
extern ShortString<255> SearchBoxText;
extern ShortString<255> SearchNumberText;
