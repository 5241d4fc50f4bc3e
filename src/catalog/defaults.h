// The values a diskette's data starts with until someone gives others: the
// program's start-up fills the data form with them, and ingest uses them
// where neither an option nor the image says anything.
#pragma once
#include <string_view>

namespace catalog {

constexpr std::string_view DefaultCategory = "DEMO";
constexpr std::string_view DefaultStatus = "Standardsoftware";
constexpr std::string_view DefaultVersion = "-";
// The label a diskette without a volume label is catalogued with.
constexpr std::string_view NoLabel = "no label";

}  // namespace catalog
