#pragma once

#include "import/bitwarden/import_data.h"
#include "import/bitwarden/import_error.h"

#include <QByteArray>

#include <cstddef>

namespace qh::client {

// Reads an unencrypted Bitwarden JSON export into items of this vault. Pure: no input or output.
// Throws ImportError when the file is not such an export or is encrypted; malformed entries
// inside it never fail the parse, they are skipped and counted or imported with what could be read.
ImportData parseBitwardenExport(const QByteArray& bytes);

// Far beyond any real export (a few levels deep, thousands of items), and low enough that a
// hostile file is refused before its tree takes gigabytes: past them the parse stops early.
constexpr int maxExportDepth = 64;
constexpr std::size_t maxExportEntries = 100000; // in any one array or object
constexpr std::size_t maxExportValues = 4000000; // in all: 100,000 items of 40 values

} // namespace qh::client
