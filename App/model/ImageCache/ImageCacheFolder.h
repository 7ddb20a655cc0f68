#pragma once

#include <QString>

// The image cache folder as a whole: what it takes on disk, and emptying it. Symbolic links count
// and go as links; nothing they point at is measured or touched.
namespace imagecachefolder {

// The sizes of everything below the folder, at all depths (folders with their own size); 0 when
// the folder is missing.
qint64 size(const QString& folder);
// Removes everything inside the folder and keeps the folder. Does nothing for an empty path or a
// folder that is itself a symbolic link. Errors are ignored.
void empty(const QString& folder);

} // namespace imagecachefolder
