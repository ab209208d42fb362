#include "ui/window/notice_label.h"

#include <QVBoxLayout>

namespace qh::ui {

NoticeLabel::NoticeLabel(const QString& objectName, QWidget* parent)
    : QLabel(parent)
{
    setObjectName(objectName);
    setWordWrap(true);
    // Notices carry server sentences and typed e-mail addresses: never render them as markup.
    setTextFormat(Qt::PlainText);
    setIndent(0); // the padding of showNotice's style is the only inset wanted
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    hide();
}

void showNotice(QLabel* label, const QString& text, NoticeLevel level)
{
    QString colours;
    switch (level) {
    case NoticeLevel::Error:
        colours =
            QStringLiteral("background:rgba(255,85,68,0.12); color:#ff8a7d; border:1px solid rgba(255,85,68,0.35);");
        break;
    case NoticeLevel::Warning:
        colours =
            QStringLiteral("background:rgba(255,181,71,0.12); color:#ffb547; border:1px solid rgba(255,181,71,0.35);");
        break;
    default:
        colours =
            QStringLiteral("background:rgba(212,255,58,0.08); color:#d4ff3a; border:1px solid rgba(212,255,58,0.28);");
        break;
    }
    label->setStyleSheet(
        QStringLiteral("QLabel { %1 border-radius:8px; padding:10px 12px; font-size:10pt; }").arg(colours));
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

void clearNotice(QLabel* label)
{
    label->clear();
    label->hide();
}

QVBoxLayout* addNoticeSlot(QBoxLayout* layout, QWidget* parent, const QString& objectName)
{
    auto* slot = new QWidget(parent);
    slot->setObjectName(objectName);
    auto* rows = new QVBoxLayout(slot);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    // As tall as a notice of one line, measured on one styled as showNotice styles them.
    {
        NoticeLabel probe(QString(), slot);
        showNotice(&probe, QStringLiteral("Ag"), NoticeLevel::Info);
        probe.ensurePolished();
        slot->setMinimumHeight(probe.sizeHint().height());
    }
    layout->addWidget(slot);
    return rows;
}

} // namespace qh::ui
