#include "ui/window/about_dialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace qh::ui {

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(tr("About Tarnwick Passwords"));
    setModal(true);
    setMinimumWidth(560);
    setStyleSheet(QStringLiteral(
        "QDialog { background:#0a0b0d; color:#f5f3ee; }"
        "QPlainTextEdit { background:#16191e; color:#a8a299; border:1px solid rgba(255,255,255,0.06);"
        " border-radius:8px; padding:12px; font-family:'JetBrains Mono',Consolas,monospace; font-size:9pt;"
        " selection-background-color:#1c2027; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->setSpacing(10);

    auto* name = new QLabel(tr("Tarnwick Passwords"), this);
    name->setObjectName(QStringLiteral("aboutName"));
    name->setStyleSheet(
        QStringLiteral("font-family:'Fraunces',Georgia,serif; font-size:30pt; font-weight:500; color:#f5f3ee;"));
    layout->addWidget(name);

    auto* tagline = new QLabel(tr("Password manager for the Linux desktop"), this);
    tagline->setObjectName(QStringLiteral("aboutTagline"));
    tagline->setStyleSheet(QStringLiteral("color:#a8a299; font-size:11pt;"));
    layout->addWidget(tagline);

    auto* version = new QLabel(QStringLiteral("Version %1   ·   build %2   ·   %3")
                                   .arg(QStringLiteral(TARNWICK_VERSION), buildId(), buildTime()),
                               this);
    version->setObjectName(QStringLiteral("aboutVersion"));
    version->setStyleSheet(QStringLiteral("color:#8a857d; font-family:'JetBrains Mono',Consolas,monospace;"
                                          " font-size:9pt; letter-spacing:0.04em; padding-top:4px;"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    version->setIndent(0); // keeps the padded line flush with the name above
    layout->addWidget(version);

    auto* rule = new QFrame(this);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background:rgba(255,255,255,0.06);"));
    layout->addWidget(rule);

    auto* heading = new QLabel(tr("Third-party attributions").toUpper(), this);
    heading->setStyleSheet(QStringLiteral("color:#d4ff3a; font-family:'JetBrains Mono',Consolas,monospace;"
                                          " font-size:9pt; letter-spacing:0.06em; padding-top:8px;"));
    heading->setIndent(0);
    layout->addWidget(heading);

    auto* text = new QPlainTextEdit(attributions() + QStringLiteral("\n\n") + licenseTexts(), this);
    text->setObjectName(QStringLiteral("aboutAttributions"));
    text->setReadOnly(true);
    text->setMinimumHeight(220);
    layout->addWidget(text, 1);

    auto* footer = new QLabel(tr("© Tarnwick. Tarnwick and Tarnwick Passwords are names of Tarnwick; the "
                                 "components above belong to their authors."),
                              this);
    footer->setObjectName(QStringLiteral("aboutFooter"));
    footer->setStyleSheet(QStringLiteral("color:#8a857d; font-size:9pt;"));
    footer->setWordWrap(true);
    layout->addWidget(footer);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setStyleSheet(QStringLiteral("QPushButton { background:#1c2027; color:#f5f3ee; padding:7px 14px;"
                                          " border:1px solid rgba(255,255,255,0.14); border-radius:6px; }"
                                          "QPushButton:hover { border-color:#d4ff3a; color:#d4ff3a; }"));
    buttons->button(QDialogButtonBox::Close)->setIcon(QIcon());
    // Close has the reject role; the dialog closes by accepting.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
    layout->addWidget(buttons);
}

QString AboutDialog::attributions()
{
    return QStringList{
        QStringLiteral("Tarnwick Passwords is built on these open-source components:"),
        QString(),
        QStringLiteral("Qt 6 (LGPL v3)"),
        QStringLiteral("    Cross-platform application framework. Dynamically linked."),
        QStringLiteral("    https://www.qt.io"),
        QString(),
        QStringLiteral("libsodium (ISC)"),
        QStringLiteral("    Cryptography: Argon2id, XChaCha20-Poly1305, X25519, BLAKE2b."),
        QStringLiteral("    https://libsodium.org"),
        QString(),
        QStringLiteral("nlohmann/json (MIT)"),
        QStringLiteral("    JSON parsing."),
        QStringLiteral("    https://github.com/nlohmann/json"),
        QString(),
        QStringLiteral("zxcvbn-ts (MIT)"),
        QStringLiteral("    Password strength."),
        QStringLiteral("    https://github.com/zxcvbn-ts/zxcvbn"),
        QString(),
        QStringLiteral("Inter, Fraunces, JetBrains Mono (SIL Open Font License 1.1)"),
        QStringLiteral("    Bundled typefaces."),
        QStringLiteral("    https://openfontlicense.org"),
        QString(),
        QStringLiteral("The full license texts follow."),
    }
        .join(QLatin1Char('\n'));
}

QString AboutDialog::licenseTexts()
{
    struct Text
    {
        const char* heading;
        const char* file;
    };
    // The build copies each file into the resources from the installed packages.
    static constexpr Text texts[] = {
        {"Qt 6", "qt"},
        {"GNU Lesser General Public License v3 (Qt)", "lgpl-3"},
        {"GNU General Public License v3 (the base of the LGPL v3)", "gpl-3"},
        {"libsodium", "libsodium"},
        {"nlohmann/json", "nlohmann-json"},
        {"zxcvbn-ts", "zxcvbn-ts"},
        {"Inter", "inter"},
        {"Fraunces", "fraunces"},
        {"JetBrains Mono", "jetbrains-mono"},
        {"Apache License 2.0 (Inter, JetBrains Mono)", "apache-2.0"},
    };
    QStringList parts;
    for (const Text& text : texts) {
        QFile file(QStringLiteral(":/passwords/licenses/%1.txt").arg(QString::fromLatin1(text.file)));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QString heading = QString::fromLatin1(text.heading);
        parts << heading << QString(heading.size(), QChar(0x2500)) << QString::fromUtf8(file.readAll()).trimmed()
              << QString();
    }
    return parts.join(QLatin1Char('\n'));
}

QString AboutDialog::buildId()
{
    return QStringLiteral(TARNWICK_BUILD_ID);
}

QString AboutDialog::buildTime()
{
    return QStringLiteral(TARNWICK_BUILD_TIME);
}

} // namespace qh::ui
