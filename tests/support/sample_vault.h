#pragma once

#include "client/core/app_controller.h"
#include "support/controller_driver.h"
#include "crypto/aead.h"
#include "vault/json_text.h"

#include <QByteArray>
#include <QTest>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qh::test {

// An item as a test or the page gallery wants the server to hold it.
struct SampleItem
{
    SampleItem(std::string id, int type, vault::OrderedJson payload)
        : id(std::move(id))
        , type(type)
        , payload(std::move(payload))
    {}

    std::string id;
    int type = 0;
    vault::OrderedJson payload;
    std::optional<std::string> folderId;
    std::optional<std::string> lastUsedAt;
    std::optional<std::string> updatedAt;
    bool favorite = false;
    int version = 1;
};

using SampleFolders = std::vector<std::pair<std::string, std::string>>; // id, name

inline vault::OrderedJson loginPayload(const std::string& name, const std::string& username,
                                       const std::string& password, const std::string& url = {})
{
    return vault::OrderedJson{
        {"v", 1}, {"type", "login"}, {"name", name}, {"username", username}, {"password", password}, {"url", url}};
}

// The record lists the vault server would send for these items and folders, sealed with the
// open session's vault key.
class SampleVault
{
public:
    explicit SampleVault(const client::AppController& controller)
        : keys(*const_cast<client::AppController&>(controller).session().unlockedKeys())
    {}

    QByteArray items(const std::vector<SampleItem>& samples) const
    {
        vault::OrderedJson list = vault::OrderedJson::array();
        for (const SampleItem& sample : samples) {
            std::string nonce;
            const std::string ciphertext = seal(vault::dumpJson(sample.payload), nonce);
            vault::OrderedJson record{{"id", sample.id},
                                      {"type", sample.type},
                                      {"encryptedPayloadBase64", ciphertext},
                                      {"payloadNonceBase64", nonce},
                                      {"version", sample.version}};
            record["folderId"] = sample.folderId ? vault::OrderedJson(*sample.folderId) : vault::OrderedJson(nullptr);
            record["isFavorite"] = sample.favorite;
            if (sample.lastUsedAt) {
                record["lastUsedAt"] = *sample.lastUsedAt;
            }
            if (sample.updatedAt) {
                record["updatedAt"] = *sample.updatedAt;
            }
            list.push_back(record);
        }
        return QByteArray::fromStdString(vault::dumpJson(list));
    }

    QByteArray folders(const SampleFolders& samples) const
    {
        vault::OrderedJson list = vault::OrderedJson::array();
        int order = 0;
        for (const auto& [id, name] : samples) {
            std::string nonce;
            const std::string ciphertext = seal(name, nonce);
            list.push_back(vault::OrderedJson{{"id", id},
                                              {"encryptedNameBase64", ciphertext},
                                              {"nameNonceBase64", nonce},
                                              {"parentFolderId", nullptr},
                                              {"sortOrder", order++}});
        }
        return QByteArray::fromStdString(vault::dumpJson(list));
    }

    // The decrypted payload of an item write's request body.
    vault::OrderedJson openPayload(const vault::OrderedJson& body) const
    {
        const crypto::Bytes plain =
            crypto::aeadDecrypt(body.at("encryptedPayloadBase64").get<std::string>(),
                                body.at("payloadNonceBase64").get<std::string>(),
                                crypto::ByteSpan(keys.vaultKey.data, keys.vaultKey.bytes));
        return vault::parseJson(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    }

private:
    std::string seal(const std::string& text, std::string& nonce) const
    {
        const auto envelope =
            crypto::encryptToBase64(crypto::ByteSpan(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
                                    crypto::ByteSpan(keys.vaultKey.data, keys.vaultKey.bytes));
        nonce = envelope.nonce;
        return envelope.ciphertext;
    }

    const vault::UnlockedKeys& keys;
};

// Answers the store's pending refresh with these items and folders and waits until the store holds them.
inline bool serveVault(ControllerDriver& driver, const std::vector<SampleItem>& items, const SampleFolders& folders = {})
{
    const SampleVault vault(driver.app());
    return driver.answer("/items", 200, vault.items(items)) && driver.answer("/folders", 200, vault.folders(folders)) &&
           QTest::qWaitFor([&driver] { return !driver.app().store().syncing(); }, 10000);
}

} // namespace qh::test
