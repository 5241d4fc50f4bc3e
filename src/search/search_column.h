#pragma once

// Draws the search's own left column again (after a picker of the record correction covered it).
void DrawSearchLeftColumn();
