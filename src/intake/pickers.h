// The two list pickers of the data form (kind of software and program
// status), and the captioned panels of the left-hand column that the intake
// and the contents view draw.
#pragma once
#include <cstdint>
#include <string_view>

#include "catalog/records.h"

// The fixed lists, in the order shown and returned.
constexpr int CategoryCount = 27;
constexpr int StatusCount = 7;
extern const std::string_view CategoryEntries[CategoryCount];
extern const std::string_view StatusEntries[StatusCount];
// The last category entry: the form lets the user type a category of their own.
extern const std::string_view OwnCategoryEntry;

// Which screen's left column the pickers cover and must put back after a choice.
enum class LeftColumnOwner { Intake, Search };
// Intake by default; the record correction of the search sets Search while it
// runs the form and Intake again afterwards.
extern LeftColumnOwner PickerCaller;

// Called by a picker after a choice: clears the column (20,140)-(220,450) and
// draws the caller's content again, the drive panel with its buttons as
// driveButtonState says for the intake, DrawSearchLeftColumn for the search.
void RestoreLeftColumn(const ShortString<255> (&driveButtonState)[4]);

// Called by the form when a key other than Enter decides the field. Draws the
// list over the left column and moves a highlight with Up and Down (other keys
// are ignored). Enter: answer is the entry, written into the form's value box
// in dark grey, and the left column is put back. Esc: answer is "ESC" and the
// list stays on the screen.
void CategoryPicker(const ShortString<255> (&driveButtonState)[4], ShortString<30>& answer);
void StatusPicker(const ShortString<255> (&driveButtonState)[4], ShortString<30>& answer);

// Partner becomes 8 for 15 and 15 for 8; for any other colour it stays.
void ContrastColour(int colour, int& partner);

// The "Laufwerkswahl" panel (20,140)-(210,210) of the intake screen.
void DrawDrivePanel();
// The "    Inhalt" panel (20,320)-(210,450) of the contents view.
void DrawContentsPanel();

// The category field after its deciding key: the category picker, and for
// ".. eigene Eingabe" an editor for the user's own category (upper-cased).
// Sets DiskData.Category; false when the user cancelled with Esc.
bool ChooseCategory();
// The status field after its deciding key: sets DiskData.Status; false on Esc.
bool ChooseStatus();
