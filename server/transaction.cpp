#include "server/transaction.h"

#include "server/database.h"

namespace qh::server {

Transaction::Transaction(Database& database)
    : database(database)
{
    database.begin();
}

Transaction::~Transaction()
{
    if (!done) {
        try {
            database.rollback();
        } catch (...) {
            // A failed rollback leaves SQLite to roll back when the connection closes.
        }
    }
}

void Transaction::commit()
{
    done = true;
    database.commit();
}

} // namespace qh::server
