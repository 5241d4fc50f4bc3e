#include "search/search_column.h"

// Until the record correction has a left column of its own to put back, there is nothing to draw.
void DrawSearchLeftColumn() {}
