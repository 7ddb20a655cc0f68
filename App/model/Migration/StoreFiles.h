#pragma once

#include "Error.h"

#include <QString>

// File moves that survive a crash: a store file is either wholly at its old place or wholly at
// its new one, and the move is on disk before the call returns.
namespace storefiles {

// Renames `from` to `to` (replacing it) and syncs both folders; across file systems the file is
// copied beside `to`, flushed, renamed into place, and only then removed from `from`.
bool moveFile(const QString& from, const QString& to, Error* error);

// The move across file systems: copy beside `to`, flush, rename into place, remove `from`.
bool copyAndRename(const QString& from, const QString& to, Error* error);

// Flushes a file's contents to disk.
bool syncFile(const QString& path, Error* error);

} // namespace storefiles
