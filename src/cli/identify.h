// floppothek identify, and what ingest shares with it.
#pragma once
#include <string>
#include <vector>

#include "catalog/dat.h"

namespace cli {

int RunIdentify(int argc, char** argv);

// The number of cores (at least 1): the default of --jobs.
unsigned DefaultJobs();
// Loads every DAT file; false (with the message on stderr) at the first that fails.
bool LoadDats(const std::vector<std::string>& files, catalog::DatIndex& index, const char* command);

}  // namespace cli
