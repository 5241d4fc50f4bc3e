// Where an installed program finds its shared files and where a start from
// the desktop menu keeps its catalogue.
#pragma once
#include <string>
#include <string_view>

// The directory the running executable lives in, "" when it cannot be told.
std::string ExecutableDir();

// The path (UTF-8) of `name` among the installed program's shared files,
// PREFIX/share/floppothek/NAME for the executable PREFIX/bin/floppothek
// (found through the executable's own path, so a staged or relocated install
// works too); "" when there is no such file.
std::string InstalledDataFile(std::string_view name);

// The user's own data directory, $XDG_DATA_HOME/floppothek or
// ~/.local/share/floppothek, into dir: created when missing (with its
// parents). Returns "" on success, otherwise a line saying why.
std::string UserDataHome(std::string& dir);

// The user's own data directory, $XDG_DATA_HOME/floppothek or
// ~/.local/share/floppothek: created when missing (with its parents) and made
// the current directory. Returns "" on success, otherwise a line saying why.
std::string EnterUserDataHome();
