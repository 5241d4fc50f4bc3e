// The hits beyond the content records: the files the details store knows
// deeper than a folder below the root, or by a long name only. They follow
// the content records' hits of the extension and name searches, each shown
// with its path.
#pragma once
#include <string_view>

// Shows the deeper hits one by one (as ShowHit, the path in the hit's
// area); true when the user ended the search with Esc.
bool SearchDeeperByExtension(std::string_view text);
bool SearchDeeperByName(std::string_view text);
