// SQLite loaded at its first use: the program does not link it, and this
// file defines the SQLite functions the catalogue calls, each forwarding to
// the library's own, looked up once. Binding the library's symbols at every
// start cost --dir, headless runs and the commands that never open the
// details store a good part of their start-up. Without the library, opening
// a database fails with a message (the store is then missing, as the
// catalogue already handles); the other calls need an open database.
#include <sqlite3.h>

#include <cstdarg>

#include "platform/module.h"

namespace {

void* Library() {
    static void* const library = SystemLibrary("libsqlite3.so.0");
    return library;
}

// The library's function of the given name and type, or nullptr.
template <class Function>
Function Bound(const char* name) {
    return reinterpret_cast<Function>(LibrarySymbol(Library(), name));
}

// Defines the function `name` to call the library's; `fallback` is returned
// when the library is missing.
#define FORWARD(Result, name, Parameters, Arguments, fallback)                          \
    extern "C" Result name Parameters {                                                 \
        static const auto real = Bound<Result(*) Parameters>(#name);                    \
        return real != nullptr ? real Arguments : fallback;                             \
    }

}  // namespace

FORWARD(int, sqlite3_open_v2, (const char* file, sqlite3** db, int flags, const char* vfs), (file, db, flags, vfs),
        (*db = nullptr, SQLITE_CANTOPEN))
FORWARD(const char*, sqlite3_errmsg, (sqlite3 * db), (db), "the SQLite library (libsqlite3.so.0) cannot be loaded")
FORWARD(int, sqlite3_close, (sqlite3 * db), (db), SQLITE_OK)
FORWARD(int, sqlite3_close_v2, (sqlite3 * db), (db), SQLITE_OK)
FORWARD(int, sqlite3_busy_timeout, (sqlite3 * db, int ms), (db, ms), SQLITE_MISUSE)
FORWARD(int, sqlite3_exec, (sqlite3 * db, const char* sql, int (*callback)(void*, int, char**, char**), void* context,
                            char** error),
        (db, sql, callback, context, error), SQLITE_MISUSE)
FORWARD(int, sqlite3_prepare_v2, (sqlite3 * db, const char* sql, int bytes, sqlite3_stmt** statement, const char** tail),
        (db, sql, bytes, statement, tail), SQLITE_MISUSE)
FORWARD(int, sqlite3_errcode, (sqlite3 * db), (db), SQLITE_MISUSE)
FORWARD(int, sqlite3_changes, (sqlite3 * db), (db), 0)
FORWARD(int, sqlite3_step, (sqlite3_stmt * s), (s), SQLITE_MISUSE)
FORWARD(int, sqlite3_reset, (sqlite3_stmt * s), (s), SQLITE_MISUSE)
FORWARD(int, sqlite3_finalize, (sqlite3_stmt * s), (s), SQLITE_OK)
FORWARD(int, sqlite3_clear_bindings, (sqlite3_stmt * s), (s), SQLITE_MISUSE)
FORWARD(int, sqlite3_bind_int64, (sqlite3_stmt * s, int i, sqlite3_int64 v), (s, i, v), SQLITE_MISUSE)
FORWARD(int, sqlite3_bind_null, (sqlite3_stmt * s, int i), (s, i), SQLITE_MISUSE)
FORWARD(int, sqlite3_bind_text, (sqlite3_stmt * s, int i, const char* v, int n, void (*destructor)(void*)),
        (s, i, v, n, destructor), SQLITE_MISUSE)
FORWARD(sqlite3_int64, sqlite3_column_int64, (sqlite3_stmt * s, int i), (s, i), 0)
FORWARD(const unsigned char*, sqlite3_column_text, (sqlite3_stmt * s, int i), (s, i), nullptr)
FORWARD(int, sqlite3_column_bytes, (sqlite3_stmt * s, int i), (s, i), 0)
FORWARD(int, sqlite3_column_type, (sqlite3_stmt * s, int i), (s, i), SQLITE_NULL)

// sqlite3_db_config takes its arguments as a variable list; the catalogue
// uses only the settings that take an int and an int* for the result.
extern "C" int sqlite3_db_config(sqlite3* db, int op, ...) {
    static const auto real = Bound<int (*)(sqlite3*, int, ...)>("sqlite3_db_config");
    va_list arguments;
    va_start(arguments, op);
    const int value = va_arg(arguments, int);
    int* const result = va_arg(arguments, int*);
    va_end(arguments);
    return real != nullptr ? real(db, op, value, result) : SQLITE_MISUSE;
}
