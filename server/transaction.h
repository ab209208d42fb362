#pragma once

namespace qh::server {

class Database;

// Everything inside one scope commits together or not at all; a scope left without commit()
// (an exception) rolls back. Nested scopes join the outer one.
class Transaction
{
public:
    explicit Transaction(Database& database);
    ~Transaction();

    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    Database& database;
    bool done = false;
};

} // namespace qh::server
