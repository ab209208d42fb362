#pragma once

#include "vault/folder.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace qh::ui {

// Folder names as people read them: how they are ordered in lists and when two are the same.

// The folders in reading order: by name, letter case aside and numbers by value ("Folder 2"
// before "Folder 10"); names that read the same keep the store's order.
std::vector<const client::Folder*> foldersByName(const std::vector<client::Folder>& folders);

// The folder, other than `exceptId`, whose name reads as `name` does: letter case, spaces around
// and between words, and compatibility forms (full-width letters, ligatures) aside. Null when none.
const client::Folder* folderNamed(const std::vector<client::Folder>& folders, const QString& name,
                                  const std::optional<std::string>& exceptId = std::nullopt);

} // namespace qh::ui
