// Fuzz target: the Bitwarden export parser. Refusing a file is an ImportError; any other exception
// is a finding, and so is an import whose counts, folders or payloads disagree with its items.
#include "import/bitwarden/bitwarden_export.h"
#include "vault/json_text.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    qh::client::ImportData imported;
    try {
        imported = qh::client::parseBitwardenExport(bytes);
    } catch (const qh::client::ImportError&) {
        return 0;
    }
    const auto typed = std::size_t(imported.logins) + std::size_t(imported.notes) + std::size_t(imported.cards) +
                       std::size_t(imported.identities);
    if (typed != imported.items.size() || imported.unsupported < 0 || imported.extraUris < 0) {
        std::abort();
    }
    for (const qh::client::ImportItem& item : imported.items) {
        if (item.folder && !imported.folderNames.contains(*item.folder)) {
            std::abort();
        }
        if (qh::vault::parseJson(item.payload.toText()) != item.payload.json()) {
            std::abort();
        }
    }
    return 0;
}
