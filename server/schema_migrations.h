#pragma once

#include <QStringList>

#include <vector>

namespace qh::server {

// The schema as a list of steps; step i takes a database from version i to i + 1. Steps are
// only ever appended, never edited, so every existing database can be brought up to date.
const std::vector<QStringList>& schemaMigrations();

} // namespace qh::server
