#pragma once

#include <QString>

// Metadata keys and statements shared by the store's files (opening, writes, kept values).
namespace {

const QString RowIdMarksKey = QStringLiteral("RowIdMarks");
// Metadata rows of values kept until the next write.
const QString KeptPrefix = QStringLiteral("kept:");
const QString DropKeptSql = QStringLiteral("DELETE FROM metadata WHERE key GLOB 'kept:*'");

} // namespace
