/*
 * Shows the state of the printer in use and lets the user pick, change or drop one. A change
 * signal from the provider requests a rebuild, which reads the current mode and builds new content
 * for it: a status card for USB, or a scrolling list of printers otherwise. The new content
 * replaces the old, with a cross-fade when the mode has changed, and focus is found again by
 * object name. The search list with its countdown outlives chooser redraws, so it is moved out
 * before the old content is deleted. Tiles and buttons act on the provider where needed and end in
 * the close callback the dialog was given.
 */
#include "printing/ui/printer_connection_dialog.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/app_localizations.h"
#include "app/ui/kiosk_style.h"
#include "app/ui/print_controls.h"
#include "printing/hardware_provider.h"
#include "printing/printer_messages.h"
#include "printing/ui/epson_print_config_panel.h"
#include "printing/ui/print_icon.h"
#include "printing/ui/printer_dialog_controls.h"

namespace {

QLabel* textLabel(const QString& text, double px, int weight, const QColor& colour, QWidget* parent,
                  bool wrap = true) {
    auto* label = new QLabel(text, parent);
    // Plain text keeps a printer name or message that contains markup from being rendered as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    label->setFont(KioskStyle::font(px, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,30);"));
    return line;
}

// A key missing from a map yields a null variant, so absent and null values both come back as an
// empty string.
QString textOf(const QVariant& value) { return value.isNull() ? QString() : value.toString(); }

// A text cut after two lines with an ellipsis at the width given.
QString twoLines(const QString& text, const QFont& font, int width) {
    // Works from the total text width instead of laying out lines. With a width of 300 and an
    // average character of 8, a text of 600 px is returned whole, while one of 601 px is cut to
    // 600 - 16 = 584 px. The two characters held back allow for the space that word wrapping
    // leaves at a line's end.
    const QFontMetrics fm(font);
    if (fm.horizontalAdvance(text) <= width * 2) return text;
    return fm.elidedText(text, Qt::ElideRight, width * 2 - fm.averageCharWidth() * 2);
}

}  // namespace

// ---- NetworkPrinterSearchList ----------------------------------------------------------------

NetworkPrinterSearchList::NetworkPrinterSearchList(HardwareProvider* provider, QWidget* parent)
    : ScreenBase(parent), m_provider(provider) {
    setObjectName(QStringLiteral("NetworkPrinterSearchList"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    m_spinner = new PrintSpinner(20, KioskStyle::kBlue, this);
    m_searchOff = new PrintIcon(KioskStyle::Glyph::searchOff, 22, KioskStyle::kGrey, false, this);
    m_text = textLabel(QString(), 14, QFont::Normal, QColor(255, 255, 255, 190), this);
    m_text->setObjectName(QStringLiteral("search_list_text"));
    row->addWidget(m_spinner);
    row->addWidget(m_searchOff);
    row->addWidget(m_text, 1);
    layout->addLayout(row);
    // The tile starts with one empty line; rebuild() finds that label by name and fills it in the
    // current language.
    m_again = new NetworkPrinterTile(
        printerTileContent(KioskStyle::Glyph::refresh, KioskStyle::kBlue, {QString()}, {}),
        [this] {
            if (m_provider) m_provider->scanAndConnectPrinters();
        },
        false, this);
    m_again->setObjectName(QStringLiteral("printer_tile_search_again"));
    layout->addWidget(m_again);
    // onProviderChanged() reacts to a change in the scanning state, so a scan already running at
    // this point would go unnoticed. The constructor therefore records the state and starts the
    // countdown itself.
    if (m_provider) {
        own(connect(m_provider, &HardwareProvider::changed, this, [this] { onProviderChanged(); }));
        m_wasScanning = m_provider->scanning();
        if (m_wasScanning) restart();
    }
    rebuild();
}

// Cancels the previous ticker before starting another; two running together would take two seconds
// off the countdown for each one that passes.
void NetworkPrinterSearchList::restart() {
    m_countdown = kCountdownSeconds;
    cancelTimer(m_ticker);
    m_ticker = startTimer(1000, true, [this] { tick(); });
}

// Takes one second off and stops the ticker once the count reaches 0 or the scan has ended. With 1
// left, this tick gives 0, cancels the ticker, and the rebuild switches to the "no new printers"
// text even if the provider is still scanning.
void NetworkPrinterSearchList::tick() {
    if (!isMounted()) return;
    m_countdown = std::max(0, m_countdown - 1);
    if (!(m_provider && m_provider->scanning() && m_countdown != 0)) cancelTimer(m_ticker);
    rebuild();
}

void NetworkPrinterSearchList::onProviderChanged() {
    if (!m_provider) return;
    const bool scanning = m_provider->scanning();
    // Compares with the remembered state so that the countdown restarts when a scan begins, not on
    // each change signal that arrives during one. When the scan ends, the count is forced to 0.
    if (scanning && !m_wasScanning) {
        restart();
    } else if (!scanning && m_wasScanning) {
        cancelTimer(m_ticker);
        m_countdown = 0;
    }
    m_wasScanning = scanning;
    requestRebuild();
}

// Needs both a running scan and time left, so the display stops searching at whichever ends first.
bool NetworkPrinterSearchList::showsSearching() const {
    return m_provider && m_provider->scanning() && m_countdown >= 1;
}

QString NetworkPrinterSearchList::text() const { return m_text->text(); }

void NetworkPrinterSearchList::rebuild() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    const bool searching = showsSearching();
    // The spinner stands opposite the "search off" icon and the retry tile: exactly one side is
    // visible, which means a new search can't be started from here while the countdown is still
    // shown.
    m_spinner->setVisible(searching);
    m_searchOff->setVisible(!searching);
    m_again->setVisible(!searching);
    if (searching) {
        m_text->setText(AppLocalizations::pick(l10n, "正在搜索网络打印机... ",
                                               "Searching network printers... ") +
                        QString::number(m_countdown) + QStringLiteral(" s"));
    } else {
        m_text->setText(AppLocalizations::pick(l10n, "未发现新的打印机", "No new printers found"));
    }
    if (auto* line = m_again->findChild<QLabel*>(QStringLiteral("tile_line_0")))
        line->setText(AppLocalizations::pick(l10n, "重新搜索", "Search Again"));
}

// ---- PrinterConnectionDialog -------------------------------------------------------------------

PrinterConnectionDialog::PrinterConnectionDialog(HardwareProvider* provider,
                                                 std::function<void()> close, QWidget* parent)
    : ScreenBase(parent), m_provider(provider), m_close(std::move(close)) {
    setObjectName(QStringLiteral("PrinterConnectionDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(18);
    // With this constraint the layout keeps the dialog at its size hint, so changing the holder's
    // fixed height is enough to resize the whole dialog, including at each step of the height
    // animation.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(14);
    m_badge = new PrintIcon(KioskStyle::Glyph::wifi, 20, KioskStyle::kGreen, true, this);
    m_title = textLabel(QString(), 20, QFont::Bold, Qt::white, this, false);
    m_spinner = new PrintSpinner(20, KioskStyle::kBlue, this);
    titleRow->addWidget(m_badge);
    titleRow->addWidget(m_title, 1);
    titleRow->addWidget(m_spinner);
    layout->addLayout(titleRow);

    // The holder has no layout of its own. rebuild() positions the content inside it by hand,
    // which lets the outgoing and incoming content lie on top of each other during a cross-fade.
    m_holder = new QWidget(this);
    m_holder->setFixedWidth(kContentWidth);
    layout->addWidget(m_holder);

    m_buttonRow = new QHBoxLayout;
    m_buttonRow->setSpacing(12);
    // The stretch comes first, so buttons added to the row later are pushed to the right.
    m_buttonRow->addStretch();
    layout->addLayout(m_buttonRow);

    if (m_provider)
        own(connect(m_provider, &HardwareProvider::changed, this, [this] { requestRebuild(); }));
    rebuild();
}

QSize PrinterConnectionDialog::sizeHint() const { return ScreenBase::sizeHint(); }

bool PrinterConnectionDialog::event(QEvent* event) {
    // Texts follow the window the dialog is shown in.
    if (event->type() == QEvent::ParentChange) requestRebuild();
    return ScreenBase::event(event);
}

// A chooser redraw moves this list from one parent to another, and its language is looked up
// through the widget, so a new parent calls for new texts.
bool NetworkPrinterSearchList::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) requestRebuild();
    return ScreenBase::event(event);
}

void PrinterConnectionDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 24, 24);
    p.fillPath(shape, KioskStyle::kDialog);
    p.setPen(QPen(QColor(255, 255, 255, 20), 1));
    p.drawPath(shape);
}

void PrinterConnectionDialog::close() {
    // Calls a local copy because the callback may destroy the dialog, and m_close with it, while
    // it is still running.
    auto close = m_close;
    if (close) close();
}

// Changes the stored height and the holder together, so a height animation begun while another is
// under way starts from the height currently on screen.
void PrinterConnectionDialog::setContentHeight(int height) {
    m_contentHeight = std::max(0, height);
    m_holder->setFixedHeight(m_contentHeight);
}

// Polishes the widget and activates its layout first so that fonts and margins are counted before
// measuring. Wrapped labels make the height depend on the width, so the height for kContentWidth
// is preferred; content without such a height falls back to its size hint. No content measures 0.
int PrinterConnectionDialog::naturalHeight(QWidget* content) const {
    if (!content) return 0;
    content->ensurePolished();
    if (content->layout()) content->layout()->activate();
    const int h = content->hasHeightForWidth() ? content->heightForWidth(kContentWidth) : -1;
    return h > 0 ? h : content->sizeHint().height();
}

// Leaves out the printer already connected, so that it isn't offered a second time beneath its own
// tile. Without a connection the list is returned whole. Any one match is enough to drop an entry:
// with product "A" connected, found entries "A" and "B" leave "B". An empty address or product
// name of the connected printer is not compared, as it would match entries that lack the value.
QList<QVariantMap> PrinterConnectionDialog::filteredPrinters(const HardwareProvider& provider) {
    const QList<QVariantMap> found = provider.foundPrinters();
    if (!provider.isConnected()) return found;
    const std::optional<QString> ip = provider.ip();
    const std::optional<QString> product = provider.productName();
    const bool dnp = provider.brand() == QStringLiteral("DNP");
    QList<QVariantMap> kept;
    for (const QVariantMap& entry : found) {
        if (ip && !ip->isEmpty() && textOf(entry.value(QStringLiteral("ip"))) == *ip) continue;
        // The "name" field stands in when "productName" is missing or null; a product name that is
        // present but empty is kept as it is.
        const QString name = entry.contains(QStringLiteral("productName")) &&
                                     !entry.value(QStringLiteral("productName")).isNull()
                                 ? textOf(entry.value(QStringLiteral("productName")))
                                 : textOf(entry.value(QStringLiteral("name")));
        if (product && !product->isEmpty() && name == *product) continue;
        if (dnp && textOf(entry.value(QStringLiteral("brand"))) == QLatin1String("DNP")) continue;
        kept << entry;
    }
    return kept;
}

// The sheet count takes precedence over the percentage, and with neither there is no text at all.
// 120 used of 400 gives "Used/Total: 120 / 400 sheets", an unknown total shows as "---", and a
// level of 80 alone gives "Remaining Consumables: 80%".
std::optional<QString> PrinterConnectionDialog::usbConsumablesText(const HardwareProvider& provider,
                                                                   bool english) {
    if (!provider.usedCount() && !provider.consumableLevel()) return std::nullopt;
    if (!provider.usedCount()) {
        return (english ? QStringLiteral("Remaining Consumables: ")
                        : QStringLiteral("剩余耗材量: ")) +
               QString::number(*provider.consumableLevel()) + QLatin1Char('%');
    }
    const QString total =
        provider.totalCount() ? QString::number(*provider.totalCount()) : QStringLiteral("---");
    return (english ? QStringLiteral("Used/Total: ") : QStringLiteral("当前已用/总量: ")) +
           QString::number(*provider.usedCount()) + QStringLiteral(" / ") + total +
           (english ? QStringLiteral(" sheets") : QStringLiteral(" 张"));
}

// Dereferences the provider without a check; rebuild() has already returned by then if there is
// none.
QWidget* PrinterConnectionDialog::buildUsbContent() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    const bool english = l10n && l10n->isEnglish();
    auto text = [l10n](const char* zh, const char* en) {
        return AppLocalizations::pick(l10n, zh, en);
    };
    const HardwareProvider& p = *m_provider;
    auto* content = new QWidget(m_holder);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    auto* card = new QWidget(content);
    card->setObjectName(QStringLiteral("usb_status_card"));
    // The style is bound to the card's object name so that its background and rounded corners
    // don't pass down to the labels and icon inside it.
    card->setStyleSheet(QStringLiteral(
        "#usb_status_card { background: rgba(255,255,255,14); border-radius: 16px; }"));
    auto* cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(16, 14, 16, 14);
    cardRow->setSpacing(14);
    const QString message = localizedPrinterText(p.statusMessage().value_or(QString()), english);
    // An orange warning is the starting point. Readiness is tested first, so a ready printer gets
    // the green tick whatever its status message says, and a printer with no message at all gets
    // the general "abnormal" text.
    char16_t glyph = KioskStyle::Glyph::warning;
    QColor colour = KioskStyle::kOrange;
    QString second;
    if (p.isReady()) {
        glyph = KioskStyle::Glyph::checkCircle;
        colour = KioskStyle::kGreen;
        second = text("打印机就绪", "Printer Ready");
    } else if (p.statusMessage() && message.contains(QStringLiteral("正在打印"))) {
        glyph = KioskStyle::Glyph::print;
        colour = KioskStyle::kBlue;
        second = message;
    } else if (p.statusMessage()) {
        second = message;
    } else {
        second = text("状态异常", "Status Abnormal");
    }
    auto* icon = new PrintIcon(glyph, 22, colour, true, card);
    icon->setObjectName(QStringLiteral("usb_status_icon"));
    cardRow->addWidget(icon, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    const QFont nameFont = KioskStyle::font(17, QFont::Bold);
    const QString name = p.brand().value_or(QStringLiteral("Unknown")) + QLatin1Char(' ') +
                         p.productName().value_or(QStringLiteral("Printer"));
    // The 110 px taken off cover the card's side margins (16 + 16), the badge (twice 22 = 44) and
    // the gap beside it (14), 90 in total, with 20 to spare.
    auto* nameLabel =
        textLabel(twoLines(name, nameFont, kContentWidth - 110), 17, QFont::Bold, Qt::white, card);
    nameLabel->setObjectName(QStringLiteral("usb_name"));
    auto* stateLabel = textLabel(second, 14, QFont::Medium, colour, card);
    stateLabel->setObjectName(QStringLiteral("usb_state"));
    lines->addWidget(nameLabel);
    lines->addWidget(stateLabel);
    cardRow->addLayout(lines, 1);
    layout->addWidget(card);

    if (const std::optional<QString> consumables = usbConsumablesText(p, english)) {
        layout->addWidget(textLabel(text("耗材信息", "Consumables Info"), 13, QFont::Bold,
                                    QColor(255, 255, 255, 150), content));
        auto* value = textLabel(*consumables, 15, QFont::Medium, KioskStyle::kGreen, content);
        value->setObjectName(QStringLiteral("usb_consumables"));
        layout->addWidget(value);
    }
    layout->addWidget(new EpsonPrintConfigPanel(m_provider, content));
    layout->addWidget(divider(content));
    layout->addWidget(
        textLabel(text("当前已通过 USB 自动连接。如需切换网络打印机，请先断开当前连接。",
                       "Connected via USB automatically. To switch to a network printer, "
                       "please disconnect first."),
                  12, QFont::Normal, QColor(255, 255, 255, 120), content));
    return content;
}

// Builds the scrolling list from top to bottom: the "no printer" tile, the connected printer if
// there is one, then the printers found or, when there are none, the search list. As in
// buildUsbContent(), the provider must not be null.
QWidget* PrinterConnectionDialog::buildChooserContent() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    const bool english = l10n && l10n->isEnglish();
    auto text = [l10n](const char* zh, const char* en) {
        return AppLocalizations::pick(l10n, zh, en);
    };
    const HardwareProvider& p = *m_provider;
    const QColor dim(255, 255, 255, 150);

    auto* scroll = new KeyPassingScrollArea(m_holder);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The column takes the viewport's width, so long labels wrap; horizontal scrolling is switched
    // off.
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto* column = new QWidget;
    column->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    layout->addWidget(textLabel(text("局域网中发现多台打印机，请选择您要使用的一台",
                                     "Multiple printers found in LAN, please select one to use"),
                                13, QFont::Normal, dim, column));
    auto* none = new NetworkPrinterTile(
        printerTileContent(KioskStyle::Glyph::printDisabled, KioskStyle::kGrey,
                           {text("不连接打印机", "Do Not Connect Printer"),
                            text("断开当前连接并不使用任何网络打印机",
                                 "Disconnect current connection without using network printers")},
                           {}),
        [this] {
            // The dialog closes without waiting for the disconnection to finish, whereas the USB
            // mode's Disconnect button waits for it.
            if (m_provider) m_provider->disconnectPrinter();
            close();
        },
        false, column);
    none->setObjectName(QStringLiteral("printer_tile_none"));
    layout->addWidget(none);
    layout->addWidget(divider(column));

    if (p.isConnected()) {
        layout->addWidget(textLabel(text("当前已连接设备", "Currently Connected Device"), 13,
                                    QFont::Bold, dim, column));
        const QString brand = p.brand().value_or(QString());
        const QString product = p.productName().value_or(QString());
        const QString shown = !product.isEmpty() ? product
                              : !brand.isEmpty() ? brand
                                                 : text("已连接打印机", "Connected Printer");
        // A printer that cannot print now is shown so, as the home bar
        // shows it: a warning and why, not the green tick.
        const bool ready = p.isReady();
        const QColor stateColour = ready ? KioskStyle::kGreen : KioskStyle::kOrange;
        // Lines and colours run in parallel, one colour for each line, so whatever adds a line
        // below must add its colour too.
        QStringList lines{twoLines(shown, KioskStyle::font(16, QFont::Bold), kContentWidth - 120)};
        QList<QColor> colours{stateColour};
        // The brand gets its own line when both names are known; with just one of them, that one
        // is already the title.
        if (!brand.isEmpty() && !product.isEmpty()) {
            lines << brand;
            colours << dim;
        }
        if (!ready) {
            const QString why =
                localizedPrinterText(p.statusMessage().value_or(QString()), english);
            lines << (why.isEmpty() ? text("状态异常", "Status Abnormal") : why);
            colours << KioskStyle::kOrange;
        }
        // As in usbConsumablesText(), a sheet count is shown in preference to the percentage.
        if (p.usedCount() || p.consumableLevel()) {
            lines << (p.usedCount()
                          ? (english ? QStringLiteral("Used: ") : QStringLiteral("当前已用: ")) +
                                QString::number(*p.usedCount()) +
                                (english ? QStringLiteral(" sheets") : QStringLiteral(" 张"))
                          : (english ? QStringLiteral("Remaining Consumables: ")
                                     : QStringLiteral("剩余耗材量: ")) +
                                QString::number(*p.consumableLevel()) + QLatin1Char('%'));
            colours << KioskStyle::kGreen;
        }
        // Activating a printer that is not ready connects it again (its
        // queue resumed, a fault forgotten); a ready one only closes.
        QVariantMap again;
        if (!ready) {
            // The selected queue names the printer if there is one, otherwise the product does.
            // Empty names are left out of the map. For a ready printer the map stays empty, and
            // the tile's action tests exactly that to decide whether to reconnect.
            const QString queue = p.selectedPrinter().value_or(product);
            if (!queue.isEmpty()) again.insert(QStringLiteral("name"), queue);
            if (!product.isEmpty()) again.insert(QStringLiteral("productName"), product);
            if (!brand.isEmpty()) again.insert(QStringLiteral("brand"), brand);
            if (p.ip()) again.insert(QStringLiteral("ip"), *p.ip());
            if (p.serialNumber()) again.insert(QStringLiteral("serialNumber"), *p.serialNumber());
        }
        auto* connected = new NetworkPrinterTile(
            printerTileContent(ready ? KioskStyle::Glyph::checkCircle : KioskStyle::Glyph::warning,
                               stateColour, lines, colours),
            [this, again] {
                if (m_provider && !again.isEmpty()) m_provider->connectDiscoveredPrinter(again);
                close();
            },
            true, column);
        connected->setObjectName(QStringLiteral("printer_tile_connected"));
        layout->addWidget(connected);
        layout->addWidget(new EpsonPrintConfigPanel(m_provider, column));
        layout->addWidget(divider(column));
    }

    const QList<QVariantMap> found = filteredPrinters(p);
    if (!found.isEmpty()) {
        layout->setSpacing(8);
        int index = 0;
        for (const QVariantMap& entry : found) {
            const QString product = textOf(entry.value(QStringLiteral("productName")));
            const QString ip = textOf(entry.value(QStringLiteral("ip")));
            const QString serial = textOf(entry.value(QStringLiteral("serialNo")));
            auto* tile = new NetworkPrinterTile(
                printerTileContent(
                    KioskStyle::Glyph::print, Qt::white,
                    {product.isEmpty() ? QStringLiteral("Unknown Printer") : product,
                     QStringLiteral("IP: ") + (ip.isEmpty() ? QStringLiteral("Unknown IP") : ip) +
                         QStringLiteral("  S/N: ") + serial},
                    {}, KioskStyle::Glyph::chevronRight, dim),
                [this, entry] {
                    // The entry is captured by value because the list it comes from is local to
                    // this build, while the tile can be activated long afterwards.
                    if (m_provider) m_provider->connectDiscoveredPrinter(entry);
                    close();
                },
                false, column);
            // Names follow the position in the list, so after a redraw the focus returns to the
            // tile in the same place, which may by then show another printer.
            tile->setObjectName(QStringLiteral("printer_tile_found_%1").arg(index++));
            layout->addWidget(tile);
        }
        // With printers to show, the search list is dropped and its pointer cleared; the next
        // empty result creates a new one.
        if (m_searchList) {
            m_searchList->release();
            m_searchList->deleteLater();
            m_searchList = nullptr;
        }
    } else {
        // An existing list is reused so that its countdown carries on through redraws. Setting a
        // parent hides a widget, and rebuild() has hidden it as well, hence the explicit show()
        // below.
        if (!m_searchList) m_searchList = new NetworkPrinterSearchList(m_provider, column);
        m_searchList->setParent(column);
        layout->addWidget(m_searchList);
        m_searchList->show();
    }
    layout->addStretch();
    scroll->setWidget(column);
    // Repeated because QScrollArea::setWidget() turns background filling back on, which would
    // cover the dialog's own painted background.
    column->setAutoFillBackground(false);
    return scroll;
}

// Runs when the mode changes, after rebuild() has stored it in m_usbMode. Ordinary redraws keep
// the buttons and renew just their texts. The old ones go through deleteLater(), so a button whose
// click is still being handled isn't destroyed during the call.
void PrinterConnectionDialog::buildButtons() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    auto text = [l10n](const char* zh, const char* en) {
        return AppLocalizations::pick(l10n, zh, en);
    };
    for (QWidget* button : m_buttons) button->deleteLater();
    m_buttons.clear();
    if (m_usbMode) {
        auto* disconnect =
            new PrintDialogButton(text("断开连接", "Disconnect"), KioskStyle::kRed, false, this);
        disconnect->setObjectName(QStringLiteral("printer_dialog_disconnect"));
        connect(disconnect, &QAbstractButton::clicked, this, [this] {
            const ScreenGuard shown = guard();
            if (!m_provider) return;
            // The coroutine takes everything as parameters, which are copied into its frame.
            // Captures would live in the lambda object, and that is gone once the click handler
            // returns, while the disconnection may still be awaited.
            auto wait = [](QPointer<HardwareProvider> provider, ScreenGuard shown,
                           PrinterConnectionDialog* dialog) -> QCoro::Task<> {
                auto task = provider->disconnectPrinter();
                co_await task;
                // The dialog may have gone away during the wait, so its raw pointer is used only
                // if the guard still holds.
                if (shown) dialog->close();
            };
            wait(m_provider, shown, this);
        });
        auto* ok = new PrintDialogButton(text("我知道了", "Got It"), KioskStyle::kBlue, true, this);
        ok->setObjectName(QStringLiteral("printer_dialog_ok"));
        connect(ok, &QAbstractButton::clicked, this, [this] { close(); });
        m_buttons << disconnect << ok;
    } else {
        auto* cancel =
            new PrintDialogButton(text("取消", "Cancel"), KioskStyle::kGrey, false, this);
        cancel->setObjectName(QStringLiteral("printer_dialog_cancel"));
        connect(cancel, &QAbstractButton::clicked, this, [this] { close(); });
        m_buttons << cancel;
    }
    for (QWidget* button : m_buttons) m_buttonRow->addWidget(button);
}

void PrinterConnectionDialog::rebuild() {
    if (!m_provider) return;
    const AppLocalizations* l10n = AppLocalizations::of(this);
    const bool usb = m_provider->usbConnected();
    // The first build counts as a mode change so that the buttons get made; the separate m_built
    // test below keeps it from cross-fading.
    const bool modeChanged = !m_built || usb != m_usbMode;
    m_usbMode = usb;

    m_badge->setGlyph(usb ? KioskStyle::Glyph::usb : KioskStyle::Glyph::wifi,
                      usb ? KioskStyle::kBlue : KioskStyle::kGreen);
    m_title->setText(
        usb ? AppLocalizations::pick(l10n, "USB 打印机状态", "USB Printer Status")
            : AppLocalizations::pick(l10n, "请选择要连接的打印机", "Select a Printer"));
    m_spinner->setVisible(showsProgress());

    // Keep the focus on the same control across the redraw.
    QString focusedName;
    // The controls in the content are created anew, so the focused one is remembered by object
    // name rather than by pointer. Focus outside the content, such as on a dialog button, is not
    // recorded.
    if (QWidget* focus = QApplication::focusWidget();
        focus && m_content && m_content->isAncestorOf(focus))
        focusedName = focus->objectName();
    // Moves the list out of the old content, which would otherwise take it along when deleted.
    if (m_searchList) m_searchList->setParent(m_holder);
    if (m_searchList) m_searchList->hide();

    QWidget* old = m_content;
    QWidget* fresh = usb ? buildUsbContent() : buildChooserContent();
    // The USB content has no place for the search list, so it ends here, and a later return to the
    // chooser starts with a new one.
    if (usb && m_searchList) {
        m_searchList->release();
        m_searchList->deleteLater();
        m_searchList = nullptr;
    }
    int height = naturalHeight(fresh);
    if (!usb) {
        const QScreen* screen = this->screen();
        // The list may take up to 55 % of the screen's height: 1056 px of 1920, or 594 of 1080.
        // Beyond that it scrolls. The column inside the scroll area is what gets measured, and the
        // cast relies on buildChooserContent() returning a scroll area.
        const int cap = int((screen ? screen->geometry().height() : 1920) * 0.55);
        auto* scroll = static_cast<QScrollArea*>(fresh);
        height = std::min(cap, naturalHeight(scroll->widget()));
    }
    fresh->setGeometry(0, 0, kContentWidth, height);
    m_content = fresh;
    // A child created after its parent is already visible stays hidden until it is shown
    // explicitly.
    fresh->show();

    if (modeChanged && m_built && old) {
        if (m_fading) m_fading->deleteLater();
        m_fading = old;
        ++m_crossFades;
        auto* fadeOut = new QGraphicsOpacityEffect(old);
        old->setGraphicsEffect(fadeOut);
        auto* out = new QPropertyAnimation(fadeOut, "opacity", this);
        out->setDuration(kTransitionMs);
        out->setStartValue(1.0);
        out->setEndValue(0.0);
        // The outgoing content must survive until its fade has finished, so its deletion hangs on
        // the animation's end.
        connect(out, &QAbstractAnimation::finished, old, &QObject::deleteLater);
        auto* fadeIn = new QGraphicsOpacityEffect(fresh);
        // Set before the animation starts so that the new content can't appear at full opacity for
        // a frame.
        fadeIn->setOpacity(0.0);
        fresh->setGraphicsEffect(fadeIn);
        auto* in = new QPropertyAnimation(fadeIn, "opacity", this);
        in->setDuration(kTransitionMs);
        in->setStartValue(0.0);
        in->setEndValue(1.0);
        // Removes the effect once the content is opaque, so later repaints no longer go through
        // it. Passing the content as context drops the connection if it is deleted first.
        connect(in, &QAbstractAnimation::finished, fresh,
                [fresh] { fresh->setGraphicsEffect(nullptr); });
        auto* size = new QPropertyAnimation(this, "contentHeight", this);
        size->setDuration(kTransitionMs);
        size->setEasingCurve(QEasingCurve::InOutCubic);
        size->setStartValue(m_contentHeight);
        size->setEndValue(height);
        for (QPropertyAnimation* animation : {out, in, size}) {
            ownAnimation(animation);
            animation->start();
        }
    } else {
        // Within the same mode the content is swapped without animation, so frequent provider
        // signals don't set off fades.
        if (old) old->deleteLater();
        setContentHeight(height);
    }
    if (modeChanged) buildButtons();
    // Texts again on every redraw: the language may have changed with the window.
    auto pickText = [l10n](const char* zh, const char* en) {
        return AppLocalizations::pick(l10n, zh, en);
    };
    // The texts are matched to the buttons by position, so their order must be the same as in
    // buildButtons().
    const QStringList texts =
        usb ? QStringList{pickText("断开连接", "Disconnect"), pickText("我知道了", "Got It")}
            : QStringList{pickText("取消", "Cancel")};
    for (int i = 0; i < m_buttons.size() && i < texts.size(); ++i)
        static_cast<QAbstractButton*>(m_buttons[i])->setText(texts[i]);
    m_built = true;

    if (!focusedName.isEmpty()) {
        // A control that has no counterpart in the new content is not found, and the focus is then
        // left alone.
        if (QWidget* again = fresh->findChild<QWidget*>(focusedName))
            again->setFocus(Qt::OtherFocusReason);
    }
}

QString PrinterConnectionDialog::titleText() const { return m_title->text(); }

// Other hardware work turns the title's spinner as well as a scan, independently of the search
// list's own countdown.
bool PrinterConnectionDialog::showsProgress() const {
    return m_provider && (m_provider->hardwareBusy() || m_provider->scanning());
}

QStringList PrinterConnectionDialog::contentTexts() const {
    QStringList texts;
    if (!m_content) return texts;
    for (QLabel* label : m_content->findChildren<QLabel*>()) {
        // Visibility is tested relative to the content, so the result also holds while the dialog
        // itself isn't shown; hidden parts, such as the retry tile during a search, are skipped.
        if (label->isVisibleTo(m_content) && !label->text().isEmpty()) texts << label->text();
    }
    return texts;
}

QList<NetworkPrinterTile*> PrinterConnectionDialog::tiles() const {
    QList<NetworkPrinterTile*> shown;
    if (!m_content) return shown;
    // Searches all levels below the content, so the retry tile inside the search list is included
    // whenever it is visible.
    for (NetworkPrinterTile* tile : m_content->findChildren<NetworkPrinterTile*>()) {
        if (tile->isVisibleTo(m_content)) shown << tile;
    }
    return shown;
}
