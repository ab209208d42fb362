#include "ui/vault/folder_names.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace qh::ui {

namespace {

QString readAs(const QString& name)
{
    return name.normalized(QString::NormalizationForm_KC).simplified().toCaseFolded();
}

} // namespace

std::vector<const client::Folder*> foldersByName(const std::vector<client::Folder>& folders)
{
    // The "C" locale of a bare session compares code points and ignores the numeric mode.
    const QLocale locale;
    QCollator collator(locale.language() == QLocale::C ? QLocale(QLocale::English) : locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<const client::Folder*> sorted;
    sorted.reserve(folders.size());
    for (const client::Folder& folder : folders) {
        sorted.push_back(&folder);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [&collator](const client::Folder* a, const client::Folder* b) {
        return collator.compare(a->name.trimmed(), b->name.trimmed()) < 0;
    });
    return sorted;
}

const client::Folder* folderNamed(const std::vector<client::Folder>& folders, const QString& name,
                                  const std::optional<std::string>& exceptId)
{
    const QString wanted = readAs(name);
    const auto found = std::find_if(folders.begin(), folders.end(), [&](const client::Folder& folder) {
        return folder.id != exceptId && readAs(folder.name) == wanted;
    });
    return found == folders.end() ? nullptr : &*found;
}

} // namespace qh::ui
