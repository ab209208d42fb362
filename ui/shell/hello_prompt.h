#pragma once

#include "client/hello/secret_service_keystore.h"

#include <QDialog>

#include <functional>

namespace qh::ui {

// "Confirm it's you": asked before the keyring's Hello credential is made or used, owned by the
// window that asked, so that nothing opens the vault without a person at this desktop agreeing.
class HelloPrompt : public QDialog
{
    Q_OBJECT

public:
    HelloPrompt(client::SecretServiceKeystore::Purpose purpose, QWidget* parent);

    // Shows the prompt window-modal over the top-level window with that native id (or on its
    // own when there is none) and answers once, when it closes.
    static void ask(quintptr window, client::SecretServiceKeystore::Purpose purpose, std::function<void(bool)> answer);
};

} // namespace qh::ui
