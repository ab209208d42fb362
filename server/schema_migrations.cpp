/*
 * Lists the database schema as ordered migration steps, each a list of SQL statements in SQLite's
 * dialect. Later steps change tables made by earlier ones: the third step's ALTER TABLE statements
 * assume the refresh_tokens and access_tokens tables from the first. None of the statements use IF
 * NOT EXISTS, and SQLite rejects creating an existing table or index and adding an existing
 * column. Each step can therefore succeed only once against a given database, and the steps must
 * run in this order.
 */
#include "server/schema_migrations.h"

namespace qh::server {

// Times are Unix milliseconds (UTC). Tokens, codes and challenges are stored only as digests.
const std::vector<QStringList>& schemaMigrations()
{
    // Built once, on the first call. In the first step, primary keys bound the rows: email_codes
    // holds one code per account and purpose, recovery_codes one row per account and code digest,
    // and vaults, keyed by account_id, one vault per account. ON DELETE CASCADE ties the
    // per-account rows to accounts, so deleting an account removes them wherever SQLite enforces
    // foreign keys. The failure tables have no key, so each failure is its own row, and their
    // indexes on (email, failed_at) and (subject, failed_at) serve lookups of one subject's
    // failures by time. AUTOINCREMENT keeps mailbox ids from being reused after deletions.
    static const std::vector<QStringList> steps = {
        {
            QStringLiteral("CREATE TABLE accounts ("
                           " id TEXT PRIMARY KEY,"
                           " email TEXT NOT NULL UNIQUE,"
                           " password_hash TEXT NOT NULL,"
                           " first_name TEXT NOT NULL,"
                           " last_name TEXT NOT NULL DEFAULT '',"
                           " email_verified INTEGER NOT NULL DEFAULT 0,"
                           " status TEXT NOT NULL DEFAULT 'active',"
                           " status_message TEXT,"
                           " deletion_due_at INTEGER,"
                           " read_only INTEGER NOT NULL DEFAULT 0,"
                           " totp_secret TEXT,"
                           " totp_last_step INTEGER NOT NULL DEFAULT 0,"
                           " two_factor_failures INTEGER NOT NULL DEFAULT 0,"
                           " two_factor_locked_until INTEGER NOT NULL DEFAULT 0,"
                           " created_at INTEGER NOT NULL)"),
            QStringLiteral("CREATE TABLE email_codes ("
                           " account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
                           " purpose TEXT NOT NULL,"
                           " code_digest TEXT NOT NULL,"
                           " issued_at INTEGER NOT NULL,"
                           " expires_at INTEGER NOT NULL,"
                           " attempts INTEGER NOT NULL DEFAULT 0,"
                           " PRIMARY KEY (account_id, purpose))"),
            QStringLiteral("CREATE TABLE sign_in_failures (email TEXT NOT NULL, failed_at INTEGER NOT NULL)"),
            QStringLiteral("CREATE INDEX sign_in_failures_email ON sign_in_failures (email, failed_at)"),
            QStringLiteral("CREATE TABLE recovery_codes ("
                           " account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
                           " code_digest TEXT NOT NULL,"
                           " used_at INTEGER,"
                           " PRIMARY KEY (account_id, code_digest))"),
            QStringLiteral("CREATE TABLE two_factor_challenges ("
                           " digest TEXT PRIMARY KEY,"
                           " account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
                           " client_id TEXT NOT NULL,"
                           " redirect_uri TEXT NOT NULL,"
                           " scope TEXT NOT NULL,"
                           " expires_at INTEGER NOT NULL)"),
            QStringLiteral("CREATE TABLE authorization_codes ("
                           " digest TEXT PRIMARY KEY,"
                           " account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
                           " client_id TEXT NOT NULL,"
                           " redirect_uri TEXT NOT NULL,"
                           " scope TEXT NOT NULL,"
                           " code_challenge TEXT NOT NULL,"
                           " expires_at INTEGER NOT NULL)"),
            QStringLiteral("CREATE TABLE access_tokens ("
                           " digest TEXT PRIMARY KEY,"
                           " account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
                           " expires_at INTEGER NOT NULL)"),
            QStringLiteral("CREATE INDEX access_tokens_account ON access_tokens (account_id)"),
            QStringLiteral("CREATE TABLE refresh_tokens ("
                           " digest TEXT PRIMARY KEY,"
                           " account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
                           " client_id TEXT NOT NULL,"
                           " scope TEXT NOT NULL,"
                           " expires_at INTEGER NOT NULL)"),
            QStringLiteral("CREATE TABLE vaults ("
                           " account_id TEXT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,"
                           " id TEXT NOT NULL UNIQUE,"
                           " kdf_algorithm TEXT NOT NULL,"
                           " kdf_iterations INTEGER NOT NULL,"
                           " kdf_memory_kib INTEGER NOT NULL,"
                           " kdf_parallelism INTEGER NOT NULL,"
                           " kdf_salt TEXT NOT NULL,"
                           " auth_hash_key BLOB NOT NULL,"
                           " auth_hash_digest BLOB NOT NULL,"
                           " wrapped_vault_key TEXT NOT NULL,"
                           " wrapped_vault_key_nonce TEXT NOT NULL,"
                           " public_key TEXT NOT NULL,"
                           " wrapped_private_key TEXT NOT NULL,"
                           " wrapped_private_key_nonce TEXT NOT NULL,"
                           " failed_unlocks INTEGER NOT NULL DEFAULT 0,"
                           " unlock_paused_until INTEGER NOT NULL DEFAULT 0,"
                           " created_at INTEGER NOT NULL)"),
            QStringLiteral("CREATE TABLE vault_sessions ("
                           " digest TEXT PRIMARY KEY,"
                           " account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
                           " expires_at INTEGER NOT NULL)"),
            QStringLiteral("CREATE INDEX vault_sessions_account ON vault_sessions (account_id)"),
            QStringLiteral("CREATE TABLE folders ("
                           " id TEXT PRIMARY KEY,"
                           " account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
                           " encrypted_name TEXT NOT NULL,"
                           " name_nonce TEXT NOT NULL,"
                           " parent_folder_id TEXT,"
                           " sort_order INTEGER NOT NULL,"
                           " version INTEGER NOT NULL,"
                           " created_at INTEGER NOT NULL,"
                           " updated_at INTEGER NOT NULL)"),
            QStringLiteral("CREATE INDEX folders_account ON folders (account_id)"),
            // Items keep their creation order through the rowid, which the listing follows.
            QStringLiteral("CREATE TABLE items ("
                           " id TEXT PRIMARY KEY,"
                           " account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
                           " type INTEGER NOT NULL,"
                           " encrypted_payload TEXT NOT NULL,"
                           " payload_nonce TEXT NOT NULL,"
                           " folder_id TEXT,"
                           " is_favorite INTEGER NOT NULL,"
                           " version INTEGER NOT NULL,"
                           " created_at INTEGER NOT NULL,"
                           " updated_at INTEGER NOT NULL,"
                           " last_used_at INTEGER)"),
            QStringLiteral("CREATE INDEX items_account ON items (account_id)"),
            QStringLiteral("CREATE INDEX items_folder ON items (folder_id)"),
            QStringLiteral("CREATE TABLE mailbox ("
                           " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                           " recipient TEXT NOT NULL,"
                           " kind TEXT NOT NULL,"
                           " subject TEXT NOT NULL,"
                           " body TEXT NOT NULL,"
                           " code TEXT,"
                           " sent_at INTEGER NOT NULL)"),
            QStringLiteral("CREATE INDEX mailbox_recipient ON mailbox (recipient)"),
            QStringLiteral("CREATE TABLE server_keys (name TEXT PRIMARY KEY, value BLOB NOT NULL)"),
        },
        {
            // Wrong e-mailed codes; subject is "account:ID" or "address:IP".
            QStringLiteral("CREATE TABLE code_failures (subject TEXT NOT NULL, failed_at INTEGER NOT NULL)"),
            QStringLiteral("CREATE INDEX code_failures_subject ON code_failures (subject, failed_at)"),
        },
        {
            // A family is everything rotated from one sign-in; a used refresh token is kept,
            // marked, so that its return is noticed.
            QStringLiteral("ALTER TABLE refresh_tokens ADD COLUMN family_id TEXT"),
            QStringLiteral("ALTER TABLE refresh_tokens ADD COLUMN used_at INTEGER"),
            QStringLiteral("UPDATE refresh_tokens SET family_id = digest"),
            QStringLiteral("CREATE INDEX refresh_tokens_family ON refresh_tokens (family_id)"),
            QStringLiteral("ALTER TABLE access_tokens ADD COLUMN family_id TEXT"),
            QStringLiteral("CREATE INDEX access_tokens_family ON access_tokens (family_id)"),
        },
    };
    // In the third step, each refresh token that already exists gets family_id set to its own
    // digest, so it forms a family of its own, and its used_at stays NULL. Access tokens that
    // already exist keep a NULL family_id, which an SQL equality test never matches. The returned
    // reference is to the function's static vector, which lives until the program ends, so callers
    // can hold it without a copy.
    return steps;
}

} // namespace qh::server
