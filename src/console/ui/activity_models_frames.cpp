/*
 * Draws the AI model row and the frame row of the event form and keeps the cards under them in
 * step with the lists it is given. Data comes in through setContent, which writes the status lines
 * and remakes a row's cards when its ids differ from those last shown. User actions go out as
 * signals: a select button asks for a picker, and a card's remove button reports the card's index.
 * Nothing here edits a list, so a removed card stays until setContent is called with the shorter
 * one.
 */
#include "console/ui/activity_models_frames.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "api/api_service.h"
#include "app/app_localizations.h"
#include "app/input_modality.h"
#include "console/ui/console_style.h"
#include "console/ui/console_widgets.h"
#include "console/ui/network_image_view.h"
#include "console/ui/paginated_picker.h"

using namespace ConsoleStyle;

namespace {

// Shared by the card's fixed width, its picture, the room for its name and the place of its remove
// button, so these change together.
constexpr int kCardWidth = 80;

// Zero gets its own wording instead of a count. A null l10n gives the Chinese form for counts
// above zero.
QString statusText(int count, const AppLocalizations* l10n) {
    if (count == 0) return AppLocalizations::pick(l10n, "未选择", "Not Selected");
    if (l10n && l10n->isEnglish()) return QStringLiteral("%1 items selected").arg(count);
    return QStringLiteral("已选 %1 项").arg(count);
}

}  // namespace

// ---- CardRemoveButton ------------------------------------------------------------

CardRemoveButton::CardRemoveButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void CardRemoveButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The focus border is 2 wide and centred on the outline, so it reaches 1 pixel outside it; the
    // inset keeps that pixel within the widget.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    const bool focused = hasFocus();
    p.setBrush(focused ? kAccent : QColor(0, 0, 0, 150));
    p.setPen(focused ? QPen(Qt::white, 2) : Qt::NoPen);
    p.drawEllipse(r);
    p.setPen(Qt::white);
    p.setFont(iconFont(16));
    p.drawText(rect(), Qt::AlignCenter, glyph(Icon::close));
}

// Ignored key events go on to the parent widgets, and QAbstractButton's own key handling does not
// run. A key press therefore does not click the button by itself; clicked() comes from the pointer
// or from code that calls click().
void CardRemoveButton::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void CardRemoveButton::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }
// paintEvent chooses its colours by hasFocus(), so a focus change in either direction asks for a
// repaint.
void CardRemoveButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    update();
}
void CardRemoveButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}

// ---- ActivityChoiceCard ---------------------------------------------------------------

ActivityChoiceCard::ActivityChoiceCard(const QString& name, std::optional<QString> picture, int pictureHeight,
                             char16_t placeholder, QWidget* parent)
    : QWidget(parent), m_name(name) {
    setFixedWidth(kCardWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 6);
    column->setSpacing(4);
    auto* image = new NetworkImageView(QSize(kCardWidth, pictureHeight), this);
    image->setRadius(8);
    image->setGlyphs(placeholder, Icon::brokenImage, 28);
    // A missing and an empty address are treated alike: the image view gets no address at all, and
    // fixUrl is not called.
    image->setAddress(picture && !picture->isEmpty() ? ApiService::instance().fixUrl(picture)
                                                     : std::nullopt);
    column->addWidget(image);
    auto* label = new QLabel(this);
    label->setFont(ConsoleStyle::font(12));
    label->setAlignment(Qt::AlignCenter);
    setTextColor(label, kText);
    // Long names are cut to 72 pixels (80 less 8) with an ellipsis; name() still returns the full
    // one.
    label->setText(QFontMetrics(label->font()).elidedText(name, Qt::ElideRight, kCardWidth - 8));
    column->addWidget(label);
    m_remove = new CardRemoveButton(this);
    // The button lies outside the layout, over the picture, so it is placed by hand: 80 - 26 - 4
    // puts it at x = 50, 4 from the right edge. raise() keeps it above the image.
    m_remove->move(kCardWidth - m_remove->width() - 4, 4);
    m_remove->raise();
}

void ActivityChoiceCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintPanel(p, QRectF(rect()), 8, kCardRaised);
}

// ---- ActivityModelsFrames ----------------------------------------------------------

ActivityModelsFrames::ActivityModelsFrames(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // Makes one row and the empty card box below it, and hands the widgets back through the
    // reference parameters. Both calls must come before the connects and retranslateTitles, which
    // use the members set here.
    auto makeRow = [this, column](QLabel*& title, QLabel*& status, ConsoleButton*& button,
                                  char16_t icon, QWidget*& box, QLayout*& flow, const char* name) {
        auto* row = new QWidget(this);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(20, 8, 20, 8);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        title = new QLabel(row);
        title->setFont(ConsoleStyle::font(16, QFont::Medium));
        setTextColor(title, kText);
        status = new QLabel(row);
        status->setFont(ConsoleStyle::font(13));
        texts->addWidget(title);
        texts->addWidget(status);
        // The stretch gives the texts all the spare width and so pushes the button to the right
        // edge.
        line->addLayout(texts, 1);
        button = new ConsoleButton(QString(), ConsoleButton::Style::tonal, row);
        button->setObjectName(QString::fromLatin1(name));
        button->setGlyph(icon);
        button->setHeight(44);
        button->setFocusOutline(kAccent);
        line->addWidget(button);
        column->addWidget(row);
        box = new QWidget(this);
        flow = makeFlowLayout(box, 8);
        flow->setContentsMargins(16, 0, 16, 16);
        column->addWidget(box);
    };
    makeRow(m_modelTitle, m_modelStatus, m_modelSelect, PickerIcon::apps, m_modelCardBox,
            m_modelFlow, "modelSelectButton");
    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    fillWith(divider, QColor(0x38, 0x38, 0x4A));
    column->addWidget(divider);
    makeRow(m_frameTitle, m_frameStatus, m_frameSelect, PickerIcon::style, m_frameCardBox,
            m_frameFlow, "frameSelectButton");
    connect(m_modelSelect, &QAbstractButton::clicked, this, &ActivityModelsFrames::selectModels);
    connect(m_frameSelect, &QAbstractButton::clicked, this, &ActivityModelsFrames::selectFrames);
    retranslateTitles();
}

// The language is looked up from this widget, so a new parent may change it just as a language
// switch does. The status lines are left alone here; they get new text at the next setContent.
bool ActivityModelsFrames::event(QEvent* event) {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange)
        retranslateTitles();
    return QWidget::event(event);
}

void ActivityModelsFrames::retranslateTitles() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    m_modelTitle->setText(AppLocalizations::pick(l10n, "AI模型", "AI Model"));
    m_frameTitle->setText(AppLocalizations::pick(l10n, "相框", "Frame"));
    m_modelSelect->setText(AppLocalizations::pick(l10n, "去选择", "Select"));
    m_frameSelect->setText(AppLocalizations::pick(l10n, "去选择", "Select"));
}

void ActivityModelsFrames::setContent(const QList<AppModel>& models,
                                      const QList<TemplateStyle>& frames, bool locked) {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    retranslateTitles();
    m_modelStatus->setText(statusText(int(models.size()), l10n));
    setTextColor(m_modelStatus, models.isEmpty() ? kMuted : kText);
    m_frameStatus->setText(statusText(int(frames.size()), l10n));
    setTextColor(m_frameStatus, frames.isEmpty() ? kMuted : kText);
    // Locking changes the model button's colour here and nothing else: the button stays enabled
    // and still emits selectModels, so the receiver has to deal with the lock.
    m_modelSelect->setAccent(locked ? kMuted : kAccent.lighter(140));

    // The ids stand for the lists in the comparison below, order included: going from [3, 5] to
    // [5, 3] remakes the cards.
    QList<qint64> modelIds, frameIds;
    for (const AppModel& m : models) modelIds << m.modelId;
    for (const TemplateStyle& s : frames) frameIds << s.styleId;
    // Cards are made anew only when the lists changed, so focus stays put on a redraw.
    if (modelIds != m_shownModels || m_modelCards.size() != models.size()) {
        m_shownModels = modelIds;
        // Deleted later, not at once: setContent may be running inside the clicked signal of a
        // button on one of these cards.
        for (ActivityChoiceCard* card : m_modelCards) card->deleteLater();
        m_modelCards.clear();
        for (int i = 0; i < models.size(); ++i) {
            const AppModel& model = models[i];
            const std::optional<QString> logo =
                model.tagList.isEmpty() ? std::nullopt : model.tagList.first().logoUrl;
            auto* card =
                new ActivityChoiceCard(model.modelName, logo, 80, Icon::category, m_modelCardBox);
            card->setObjectName(QStringLiteral("modelCard%1").arg(i));
            // The captured index stays right because a change in ids or order remakes the cards.
            // With ids [4, 7, 9], removing index 1 leads to [4, 9], and the card for 9 is made
            // anew with index 1.
            connect(card->removeButton(), &QAbstractButton::clicked, this,
                    [this, i] { emit removeModel(i); });
            m_modelFlow->addWidget(card);
            // Qt does not show a child at once when it is added to a parent that is already
            // visible.
            card->show();
            m_modelCards << card;
        }
    }
    if (frameIds != m_shownFrames || m_frameCards.size() != frames.size()) {
        // Kept apart from the model ids, so a change in one row leaves the other row's cards, and
        // the focus in them, untouched.
        m_shownFrames = frameIds;
        for (ActivityChoiceCard* card : m_frameCards) card->deleteLater();
        m_frameCards.clear();
        for (int i = 0; i < frames.size(); ++i) {
            const TemplateStyle& frame = frames[i];
            auto* card = new ActivityChoiceCard(frame.styleName, frame.exampleImage, 100,
                                           PickerIcon::style, m_frameCardBox);
            card->setObjectName(QStringLiteral("frameCard%1").arg(i));
            connect(card->removeButton(), &QAbstractButton::clicked, this,
                    [this, i] { emit removeFrame(i); });
            m_frameFlow->addWidget(card);
            card->show();
            m_frameCards << card;
        }
    }
    // An empty box is hidden so that its bottom margin of 16 leaves no gap under the row.
    m_modelCardBox->setVisible(!models.isEmpty());
    m_frameCardBox->setVisible(!frames.isEmpty());
}

QString ActivityModelsFrames::modelStatusText() const { return m_modelStatus->text(); }
QString ActivityModelsFrames::frameStatusText() const { return m_frameStatus->text(); }
