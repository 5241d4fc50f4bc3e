// Printing: the print selection of the main menu, the disk labels of a box
// and the listing of a box, on the printer channel (print/channel.h).
#pragma once

#include "catalog/records.h"

// The range of label list numbers to print, as typed; FromNumberText is
// also the first number in box of a listing.
extern ShortString<255> FromNumberText;
extern ShortString<255> ToNumberText;
// The box of a listing, as typed.
extern ShortString<255> ListingBoxText;

// Called by the main menu: offers labels and the box listing, runs the chosen
// printout. Returns with MenuState 5, LastKey "." and the work area cleared,
// or, after Esc in an entry field, at once with MenuState 0.
void PrintMenu();
// Called by the print selection: prints the labels of the label list in
// archdsk.tmp from FromNumberText to ToNumberText. Afterwards LastKey is " ".
void PrintLabels();
// Called by the print selection: prints the listing of box ListingBoxText
// from number FromNumberText on. Afterwards LastKey is " ".
void PrintBoxListing();
