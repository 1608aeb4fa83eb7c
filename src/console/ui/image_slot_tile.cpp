/*
 * Builds a form row for one image slot, with the texts and the picture in a column at the left and
 * the upload button at the right. The stored address decides what the slot shows: without one the
 * "not uploaded" label, with one the image view. A click on the button is only passed on as
 * uploadRequested; the tile uploads nothing itself and changes when setAddress() is called. The
 * button's border fades with its focus frame, and the fixed texts are picked again when the
 * language or the parent changes.
 */
#include "console/ui/image_slot_tile.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/app_localizations.h"
#include "app/input_modality.h"
#include "console/ui/console_style.h"
#include "console/ui/console_widgets.h"
#include "console/ui/network_image_view.h"

using namespace ConsoleStyle;

namespace {
// The upload button with its easing accent border.
class UploadButton : public ConsoleButton {
public:
    UploadButton(QWidget* parent) : ConsoleButton(QString(), Style::tonal, parent), m_border(new FadeValue(this, 100)) {
        setGlyph(Icon::cloudUpload);
        setForeground(kText);
        setFocusOutline(Qt::transparent);
        // The frame depends on the input mode as well as on the focus, so a mode change while the
        // button keeps the focus has to start the fade too.
        connect(&InputModality::instance(), &InputModality::modeChanged, this,
                [this] { m_border->setOn(showsFocusFrame(this)); });
    }

protected:
    void focusInEvent(QFocusEvent* event) override {
        ConsoleButton::focusInEvent(event);
        m_border->setOn(showsFocusFrame(this));
    }
    void focusOutEvent(QFocusEvent* event) override {
        ConsoleButton::focusOutEvent(event);
        m_border->setOn(false);
    }
    void paintEvent(QPaintEvent* event) override {
        ConsoleButton::paintEvent(event);
        const double t = m_border->value();
        if (t <= 0) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The 2 px pen is centred on this outline, so with an inset of 2 the border covers the
        // band from 1 to 3 px inside the edge and is not clipped.
        const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
        shape.addRoundedRect(r, 14, 14);
        p.setPen(QPen(withAlpha(kAccent, t), 2));
        p.drawPath(shape);
    }

private:
    FadeValue* m_border;
};
}  // namespace

ImageSlotTile::ImageSlotTile(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 12, 20, 12);
    row->setSpacing(16);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(ConsoleStyle::font(16, QFont::Medium));
    setTextColor(m_title, kText);
    column->addWidget(m_title);
    m_hint = new QLabel(this);
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setWordWrap(true);
    m_hint->setFont(ConsoleStyle::font(12));
    setTextColor(m_hint, kMuted);
    m_hint->hide();
    column->addWidget(m_hint);
    column->addSpacing(6);
    m_notUploaded = new QLabel(this);
    m_notUploaded->setFont(ConsoleStyle::font(14));
    setTextColor(m_notUploaded, kMuted);
    column->addWidget(m_notUploaded);
    m_image = new NetworkImageView(QSize(100, 100), this);
    m_image->setRadius(8);
    m_image->setGround(QColor(0x3A, 0x3A, 0x48));
    m_image->setGlyphs(Icon::brokenImage, Icon::brokenImage, 36);
    column->addWidget(m_image, 0, Qt::AlignLeft);
    row->addLayout(column, 1);
    m_upload = new UploadButton(this);
    m_upload->setObjectName(QStringLiteral("uploadButton"));
    connect(m_upload, &QAbstractButton::clicked, this, &ImageSlotTile::uploadRequested);
    row->addWidget(m_upload, 0, Qt::AlignTop);
    // Starts the tile in its empty state; the label and the image view it shows or hides must
    // exist by now.
    setAddress(std::nullopt);
    retranslate();
}

void ImageSlotTile::setTitle(const QString& title) { m_title->setText(title); }

void ImageSlotTile::setHint(const QString& hint) {
    m_hint->setText(hint);
    m_hint->setVisible(!hint.isEmpty());
}

// A present but empty string still counts as an address: it hides the label and goes to the image
// view. Only std::nullopt means not uploaded.
void ImageSlotTile::setAddress(const std::optional<QString>& address) {
    m_address = address;
    m_notUploaded->setVisible(!address);
    m_image->setVisible(address.has_value());
    m_image->setAddress(address);
}

bool ImageSlotTile::showsNotUploaded() const { return !m_address; }
QString ImageSlotTile::notUploadedText() const { return m_notUploaded->text(); }

void ImageSlotTile::retranslate() { retranslate(AppLocalizations::of(this)); }

void ImageSlotTile::retranslate(const AppLocalizations* l10n) {
    m_notUploaded->setText(AppLocalizations::pick(l10n, "未上传", "Not Uploaded"));
    m_upload->setText(AppLocalizations::pick(l10n, "上传", "Upload"));
}

// The language is looked up from the tile's place in the widget tree, so a new parent can bring
// another one.
void ImageSlotTile::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) retranslate();
    QWidget::changeEvent(event);
}
