#pragma once

#include "import/bitwarden/import_data.h"
#include "import/bitwarden/import_error.h"

#include <QByteArray>

namespace qh::client {

// Reads an unencrypted Bitwarden JSON export into items of this vault. Pure: no input or output.
// Throws ImportError when the file is not such an export or is encrypted; malformed entries
// inside it never fail the parse, they are skipped and counted or imported with what could be read.
ImportData parseBitwardenExport(const QByteArray& bytes);

} // namespace qh::client
