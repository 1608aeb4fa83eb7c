/*
 * Builds a screen that shows, from top to bottom, the route path, a translated note and, when
 * there are some, the route's arguments as text. The constructor fills the path and argument
 * labels once and then calls retranslate(), which sets the note from the current language.
 * noteText() reads the note back from its label, so a test sees what the screen shows.
 */
#include "support/placeholder_screen.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/app_localizations.h"
#include "app/app_theme.h"

QString placeholderNoteText(const AppLocalizations* l10n) {
    return AppLocalizations::pick(l10n, "此页面正在建设中", "This screen is being built");
}

namespace {
// A QVariantMap iterates in key order, so the text does not depend on the order of insertion: b =
// true and a = null give "a: null, b: true".
QString argumentText(const QVariantMap& arguments) {
    QStringList parts;
    for (auto it = arguments.cbegin(); it != arguments.cend(); ++it) {
        const QVariant& v = it.value();
        QString value;
        // Tested first, since toString() would turn a null value into an empty text.
        if (v.isNull()) {
            value = QStringLiteral("null");
        } else if (v.typeId() == QMetaType::Bool) {
            value = v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        } else {
            value = v.toString();
        }
        parts << it.key() + QStringLiteral(": ") + value;
    }
    return parts.join(QStringLiteral(", "));
}
}  // namespace

PlaceholderScreen::PlaceholderScreen(QString path, QVariantMap arguments, QWidget* parent)
    : ScreenBase(parent), m_path(std::move(path)), m_arguments(std::move(arguments)) {
    setObjectName(QStringLiteral("PlaceholderScreen"));
    const ColorScheme& s = AppTheme::current().scheme();
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto* title = new QLabel(m_path, this);
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    title->setFont(AppTheme::font(57));
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, QColor::fromRgba(s.primary));
    title->setPalette(titlePalette);
    layout->addWidget(title);
    m_note = new QLabel(this);
    m_note->setTextFormat(Qt::PlainText);
    m_note->setAlignment(Qt::AlignCenter);
    m_note->setFont(AppTheme::titleLarge());
    QPalette notePalette = m_note->palette();
    notePalette.setColor(QPalette::WindowText, QColor::fromRgba(s.onSurfaceVariant));
    m_note->setPalette(notePalette);
    layout->addWidget(m_note);
    // Without arguments there is no third label at all, not an empty one.
    if (!m_arguments.isEmpty()) {
        auto* args = new QLabel(argumentText(m_arguments), this);
        args->setTextFormat(Qt::PlainText);
        args->setAlignment(Qt::AlignCenter);
        args->setFont(AppTheme::bodyLarge());
        args->setPalette(notePalette);
        layout->addWidget(args);
    }
    layout->addStretch(1);
    // Has to come after m_note is created, because retranslate() writes to that label.
    retranslate();
}

QString PlaceholderScreen::noteText() const { return m_note->text(); }

void PlaceholderScreen::retranslate() { m_note->setText(placeholderNoteText(AppLocalizations::of(this))); }
