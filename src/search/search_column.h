// The search's own left column, kept while the record correction runs the
// data form, whose pickers cover it.
#pragma once

// Called by the record correction before the form: keeps the left column
// (20,135)-(225,450) as it is on the screen.
void KeepSearchLeftColumn();
// Called by a picker after a choice made during a correction: puts the kept
// column back (and keeps it for the next picker). Draws nothing when none is kept.
void DrawSearchLeftColumn();
// Called by the record correction after the form: puts the kept column back
// and lets it go.
void PutBackSearchLeftColumn();
