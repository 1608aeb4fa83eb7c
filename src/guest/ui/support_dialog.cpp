/*
 * Lays out a fixed-width dark card with a title, a close button, a QR picture and two lines of
 * hint. loadQr fills m_qr from the file the wedding provider names, or else from the bundled
 * asset, and then asks the tile to repaint; the tile keeps no picture of its own and reads the
 * dialog's at each paint. The provider's changed signal runs loadQr again, so the picture follows
 * the provider. The constructor must create the tile and labels before it calls loadQr and
 * retranslate, which use them unchecked.
 */
#include "guest/ui/support_dialog.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/app_localizations.h"
#include "app/ui/kiosk_style.h"
#include "guest/ui/login_widgets.h"
#include "session/wedding_provider.h"

namespace {

const QString kQrAsset = QStringLiteral("assets/images/qcode.jpg");

// The close button in the header: a round icon button.
class CloseButton : public LoginToolButton {
public:
    explicit CloseButton(QWidget* parent)
        : LoginToolButton(KioskStyle::Glyph::close, Qt::white, parent) {
        setObjectName(QStringLiteral("support_close"));
        setFixedSize(42, 40);
    }
};

// The white tile with the QR picture, cover-fitted.
class QrTile : public QWidget {
public:
    // The dialog passes itself as both arguments, so the tile is a child of the object m_dialog
    // points to and does not own it.
    explicit QrTile(const SupportDialog* dialog, QWidget* parent)
        : QWidget(parent), m_dialog(dialog) {
        // The extra 24 leaves a white border of 12 on each side: 220 + 24 = 244, with the
        // picture's box starting at (12, 12) in paintEvent.
        setFixedSize(SupportDialog::kQrSide + 24, SupportDialog::kQrSide + 24);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(rect()), 16, 16);
        const QRectF box(12, 12, SupportDialog::kQrSide, SupportDialog::kQrSide);
        const QImage& qr = m_dialog->qrImage();
        // Without a picture a grey box with a glyph takes its place, and the early return keeps
        // the null image out of the cover arithmetic below.
        if (qr.isNull()) {
            p.setBrush(QColor(0xEE, 0xEE, 0xEE));
            p.drawRoundedRect(box, 8, 8);
            p.setPen(QColor(0x9E, 0x9E, 0x9E));
            p.setFont(KioskStyle::iconFont(120));
            p.drawText(box, Qt::AlignCenter, QString(QChar(KioskStyle::Glyph::qrCode)));
            return;
        }
        // Cover: the middle of the picture fills the square.
        const double side = std::min(qr.width(), qr.height());
        // A 300 x 400 picture gives side 300 and the source (0, 50, 300, 300), so 50 rows are lost
        // at the top and at the bottom.
        const QRectF source((qr.width() - side) / 2, (qr.height() - side) / 2, side, side);
        QPainterPath clip;
        clip.addRoundedRect(box, 8, 8);
        // drawImage fills the whole square, so only the clip gives the picture its rounded
        // corners.
        p.setClipPath(clip);
        p.drawImage(box, qr, source);
    }

private:
    const SupportDialog* m_dialog;
};

QLabel* textLabel(QWidget* parent, const QFont& font, const QColor& colour) {
    QLabel* label = KioskStyle::plainLabel(parent, font, colour, true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

SupportDialog::SupportDialog(QPointer<WeddingProvider> wedding, SideDrawerClose close,
                             QWidget* parent)
    : DarkDialog(parent), m_wedding(std::move(wedding)), m_close(std::move(close)) {
    setObjectName(QStringLiteral("SupportDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 20, 28);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    auto* titleColumn = new QVBoxLayout;
    titleColumn->setSpacing(8);
    m_title = textLabel(this, KioskStyle::font(22, QFont::Bold), Qt::white);
    m_title->setWordWrap(false);
    // Replaces the centring set by textLabel, so the title lines up with the accent bar below it.
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titleColumn->addWidget(m_title);
    auto* accent = new QWidget(this);
    accent->setFixedSize(32, 4);
    accent->setStyleSheet(QStringLiteral("background: #7C3AED; border-radius: 2px;"));
    titleColumn->addWidget(accent, 0, Qt::AlignLeft);
    // The stretch of 1 gives this column the spare width, which pushes the close button to the
    // right edge.
    header->addLayout(titleColumn, 1);
    m_closeButton = new CloseButton(this);
    // The click only calls the callback, with an empty QVariant as the result; nothing here hides
    // the dialog. An empty callback makes the click do nothing.
    connect(m_closeButton, &QAbstractButton::clicked, this, [this] {
        if (m_close) m_close(QVariant());
    });
    header->addWidget(m_closeButton, 0, Qt::AlignTop);
    layout->addLayout(header);
    layout->addSpacing(24);

    m_qrTile = new QrTile(this, this);
    layout->addWidget(m_qrTile, 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    m_hint = textLabel(this, KioskStyle::font(15, QFont::Medium), Qt::white);
    m_subHint = textLabel(this, KioskStyle::font(13), QColor(255, 255, 255, 150));
    layout->addWidget(m_hint);
    layout->addSpacing(6);
    layout->addWidget(m_subHint);

    if (m_wedding) own(connect(m_wedding, &WeddingProvider::changed, this, [this] { loadQr(); }));
    setInitialFocus(m_closeButton);
    loadQr();
    retranslate();
}

QAbstractButton* SupportDialog::closeButton() const { return m_closeButton; }

// The height is asked of the layout for this very width, because wrapped text needs more lines the
// narrower it is.
QSize SupportDialog::sizeHint() const { return {kWidth, layout()->totalHeightForWidth(kWidth)}; }

void SupportDialog::loadQr() {
    const std::optional<QString> path = m_wedding ? m_wedding->supportQrPath() : std::nullopt;
    // Cleared first, so that a path that has gone or a file that fails to load cannot leave the
    // previous picture showing.
    m_qr = QImage();
    if (path && !path->isEmpty() && QFileInfo(*path).isFile()) {
        m_qr = KioskStyle::loadImageFile(*path);
        // Provisional: if the file did not decode, m_qr is null and the block below overwrites
        // this value.
        m_qrSource = QStringLiteral("file");
    }
    // Catches a missing provider, a missing or empty path, a path that is no file and a file that
    // gave no picture, all in one test.
    if (m_qr.isNull()) {
        m_qr = KioskStyle::loadAsset(kQrAsset);
        m_qrSource = m_qr.isNull() ? QStringLiteral("none") : QStringLiteral("asset");
    }
    m_qrTile->update();
}

void SupportDialog::retranslate() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    m_title->setText(AppLocalizations::pick(l10n, "技术支持", "Support"));
    m_hint->setText(AppLocalizations::pick(l10n, "请使用微信扫描上方二维码",
                                           "Please scan the QR code via WeChat"));
    m_subHint->setText(
        AppLocalizations::pick(l10n, "我们的技术人员将为您提供实时在线支持",
                               "Our tech team will provide real-time online support"));
    // The new texts may wrap to another number of lines, so the parent layout has to ask for
    // sizeHint again.
    updateGeometry();
}
