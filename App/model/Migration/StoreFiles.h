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

// Copies `from` to `to` (replacing it) readable by the user alone: the copy is made beside `to`,
// flushed and renamed into place, so `to` is never half written.
bool copyFile(const QString& from, const QString& to, Error* error);

// Makes `to` a second name of `from` (a hard link) readable by the user alone, or, where the file
// system has no hard links, a copy as copyFile makes it; `to` must not exist.
bool linkOrCopy(const QString& from, const QString& to, Error* error);

// Removes a file and syncs its folder; a file that is not there is no failure.
bool removeFile(const QString& path, Error* error);

// Flushes a file's contents to disk.
bool syncFile(const QString& path, Error* error);

} // namespace storefiles
