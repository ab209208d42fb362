/*
 * Seals an item editor draft in memory and opens it again later. keep() turns the draft into one
 * JSON text with draftText, encrypts it with the session's vault key under a context naming the
 * account and vault, then wipes the plaintext. take() rebuilds that context, opens and parses the
 * bytes with draftFrom, and drops the sealed copy whether or not that works. Both need
 * boundContext() to return a value, which it does only while an account id is given and the
 * session holds keys.
 */
#include "client/sync/draft_keeper.h"

#include "client/sync/vault_session.h"
#include "crypto/wipe.h"
#include "vault/json_text.h"

#include <sodium.h>

namespace qh::client {

namespace {

using vault::OrderedJson;

// A view over the string's own bytes with no copy, valid only while the string lives unchanged.
crypto::ByteSpan bytesOf(const std::string& text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Absent text becomes JSON null, which textIfAny reads back as absent.
OrderedJson textOrNull(const std::optional<std::string>& text)
{
    return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

std::optional<std::string> textIfAny(const OrderedJson& value)
{
    // Any non-string value, null included, reads as absent rather than throwing.
    return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
}

// The whole form, the payload it started from included, as one JSON text.
std::string draftText(const DraftKeeper::Draft& draft)
{
    OrderedJson root = OrderedJson::object();
    // Nine is the count of members set below, itemId through payload.
    vault::reserveMembers(root, 9);
    root["itemId"] = textOrNull(draft.itemId);
    root["baseVersion"] = draft.baseVersion ? OrderedJson(*draft.baseVersion) : OrderedJson(nullptr);
    root["type"] = static_cast<std::int32_t>(draft.form.type);
    root["name"] = draft.form.name.toStdString();
    OrderedJson values = OrderedJson::object();
    vault::reserveMembers(values, draft.form.values.size());
    for (const auto& [key, value] : draft.form.values) {
        values[key] = value.toStdString();
    }
    root["values"] = std::move(values);
    OrderedJson custom = OrderedJson::array();
    for (const vault::CustomField& field : draft.form.customFields) {
        custom.push_back(OrderedJson{{"name", field.name}, {"value", field.value}, {"hidden", field.hidden}});
    }
    root["customFields"] = std::move(custom);
    root["folderId"] = textOrNull(draft.form.folderId);
    root["favorite"] = draft.form.isFavorite;
    root["payload"] = draft.form.payload.toText();
    std::string text = vault::dumpJson(root);
    // Scrubs the strings left in the JSON tree; the returned text is the caller's to wipe, as
    // keep() does after sealing.
    vault::wipeStrings(root);
    return text;
}

DraftKeeper::Draft draftFrom(const OrderedJson& root)
{
    DraftKeeper::Draft draft;
    // at() throws on a missing member and get() on a wrong type; take() catches both and drops the
    // draft.
    draft.itemId = textIfAny(root.at("itemId"));
    // A null or non-int32 version leaves baseVersion absent, as for a draft of a new item.
    if (const OrderedJson& version = root.at("baseVersion"); vault::isInt32(version)) {
        draft.baseVersion = version.get<std::int32_t>();
    }
    draft.form.type = static_cast<vault::ItemType>(root.at("type").get<std::int32_t>());
    draft.form.name = QString::fromStdString(root.at("name").get<std::string>());
    for (const auto& [key, value] : root.at("values").items()) {
        draft.form.values[key] = QString::fromStdString(value.get<std::string>());
    }
    for (const OrderedJson& field : root.at("customFields")) {
        draft.form.customFields.push_back({field.at("name").get<std::string>(), field.at("value").get<std::string>(),
                                           field.at("hidden").get<bool>()});
    }
    draft.form.folderId = textIfAny(root.at("folderId"));
    draft.form.isFavorite = root.at("favorite").get<bool>();
    draft.form.payload = vault::ItemPayload::fromText(root.at("payload").get_ref<const std::string&>());
    return draft;
}

} // namespace

DraftKeeper::DraftKeeper(const VaultSession& vaultSession, AccountId account)
    : session(vaultSession)
    , accountId(std::move(account))
{}

DraftKeeper::~DraftKeeper() = default;

// Bound as associated data: a draft opens only for the account and vault it was kept for.
std::optional<std::string> DraftKeeper::boundContext() const
{
    const std::optional<QString> account = accountId();
    if (!account || !session.hasKeys()) {
        return std::nullopt;
    }
    // Example: account "a1" and vault "v9" give "item-draft\na1\nv9". Another account or vault
    // changes the associated data, so aeadOpen fails and take() drops the draft. A missing vault
    // id becomes an empty last line.
    return "item-draft\n" + account->toStdString() + "\n" + session.vaultId().value_or(QString()).toStdString();
}

void DraftKeeper::keep(const Draft& draft)
{
    // Cleared first, so a keep() while locked leaves no draft at all rather than the previous one.
    discard();
    const auto context = boundContext();
    if (!context) {
        return;
    }
    const crypto::SecureMemory<unsigned char>& key = session.unlockedKeys()->vaultKey;
    std::string text = draftText(draft);
    sealed = crypto::aeadEncrypt(bytesOf(text), bytesOf(*context), {key.data, key.bytes}, nonce);
    crypto::wipe(text);
}

std::optional<DraftKeeper::Draft> DraftKeeper::take()
{
    if (sealed.empty()) {
        return std::nullopt;
    }
    const auto context = boundContext();
    if (!context) {
        return std::nullopt; // still locked: nothing to open it with yet
    }
    const crypto::SecureMemory<unsigned char>& key = session.unlockedKeys()->vaultKey;
    std::optional<crypto::Bytes> opened = crypto::aeadOpen(sealed, nonce, bytesOf(*context), {key.data, key.bytes});
    // Discarded before the result is looked at, so a draft can be taken once, and one that fails
    // to open or parse is gone as well.
    discard();
    if (!opened) {
        return std::nullopt;
    }
    std::optional<Draft> draft;
    OrderedJson root;
    try {
        root = vault::parseJson(std::string_view(reinterpret_cast<const char*>(opened->data()), opened->size()));
        draft = draftFrom(root);
    } catch (const std::exception&) {
        draft.reset(); // a draft that does not read back is dropped like one that does not open
    }
    // Runs on both paths; after a parse failure root may hold part of the text or none.
    vault::wipeStrings(root);
    crypto::wipe(*opened);
    return draft;
}

void DraftKeeper::discard()
{
    // Clears the nonce and frees the sealed buffer, after which holdsDraft() is false.
    sodium_memzero(nonce.data(), nonce.size());
    sealed.clear();
    sealed.shrink_to_fit();
}

} // namespace qh::client
