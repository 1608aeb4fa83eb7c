/*
 * Lets an operator lay out a photo frame: a preview beside a form of name, background, photo
 * areas, QR code and printers. Both sides work on the one m_config; edits change it, mostly
 * through FrameConfigRules, and a rebuild then brings the widgets back in line with it. The
 * background has to be uploaded before the frame can be saved, and m_uploading and m_saving keep
 * the two from overlapping. The network methods are coroutines that check a ScreenGuard after
 * waiting, and a request refused for a lost login goes through verifyAgain and is sent again.
 */
#include "console/ui/frame_config_screen.h"

#include <utility>

#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>

#include "api/api_service.h"
#include "api/json_values.h"
#include "app/app_localizations.h"
#include "app/app_router.h"
#include "app/overlay_host.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "console/admin_session_rules.h"
#include "console/ui/activity_form_text_field.h"
#include "console/ui/admin_console_dialog.h"
#include "console/ui/arrow_key_focus.h"
#include "console/ui/console_controls.h"
#include "console/ui/console_style.h"
#include "console/ui/console_widgets.h"
#include "console/ui/frame_layout_preview.h"
#include "console/ui/network_image_view.h"
#include "console/ui/paginated_picker.h"
#include "console/upload_answer.h"

using namespace ConsoleStyle;
namespace Rules = FrameConfigRules;

namespace {

// The rounded background of a form section or an area card. It can also act as one large tap
// target and take a tint while its element is selected. The code outside casts plain QWidget
// pointers back to this type, so section() and the area cards must go on creating it.
class SectionPanel : public QWidget {
public:
    using QWidget::QWidget;
    // An invalid colour, the default, means the plain card look. Setting it does not repaint; the
    // caller has to call update().
    QColor tint;
    // Set, a tap anywhere on the panel that no control inside takes.
    std::function<void()> onTap;

protected:
    // Accepting the press makes this panel the receiver of the matching release. Left to the base
    // class, the press would pass on to the parent and onTap would not run.
    void mousePressEvent(QMouseEvent* event) override {
        if (onTap && event->button() == Qt::LeftButton) {
            event->accept();
            return;
        }
        QWidget::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (onTap && event->button() == Qt::LeftButton) {
            event->accept();
            // A press that is dragged off the panel and released outside does not count as a tap.
            if (rect().contains(event->position().toPoint())) onTap();
            return;
        }
        QWidget::mouseReleaseEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (tint.isValid()) {
            paintPanel(p, QRectF(rect()).adjusted(1, 1, -1, -1), 12, withAlpha(tint, 0.12), tint);
        } else {
            paintPanel(p, QRectF(rect()), 12, kCard);
        }
    }
};

// Cuts the fraction off instead of rounding: 12.9 gives "12". The number fields and the resolution
// line show values this way, while m_config keeps the double.
QString wholeNumber(double value) { return QString::number(qint64(value)); }

}  // namespace

// Creates the widgets once, with empty captions. The closing retranslate writes to nearly all of
// them and goes on to rebuild, so it must come after the last one is made.
FrameConfigScreen::FrameConfigScreen(QWidget* parent) : ScreenBase(parent) {
    setObjectName(QStringLiteral("FrameConfigScreen"));
    markFocusScope(this);
    auto* page = new QWidget;
    applyDarkPalette(page, kPage);
    // A click on a bare part of the page moves the focus here. That takes it out of a number
    // field, whose editingFinished then asks for a rebuild.
    page->setFocusPolicy(Qt::ClickFocus);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(page);
    bar->setFixedHeight(68);
    fillWith(bar, kPanel);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 0, 16, 0);
    auto* back = new ConsoleIconButton(Icon::arrowBack, bar);
    back->setObjectName(QStringLiteral("backButton"));
    connect(back, &QAbstractButton::clicked, this, [] {
        if (AppRouter* router = appRouter()) router->pop();
    });
    barRow->addWidget(back);
    m_title = new QLabel(bar);
    m_title->setFont(ConsoleStyle::font(20, QFont::Bold));
    setTextColor(m_title, kText);
    barRow->addWidget(m_title, 1);
    column->addWidget(bar);

    auto* panes = new QHBoxLayout;
    panes->setContentsMargins(0, 0, 0, 0);
    panes->setSpacing(0);
    // The preview gets the address of m_config, not a copy, so it draws what the form edits
    // without any passing back and forth.
    m_preview = new FrameLayoutPreview(&m_config, page);
    // A notice after an upload must leave the layout being edited in sight.
    OverlayHost::keepClearOfSnackBars(m_preview);
    // A change made in the preview reaches the form's number fields this way.
    connect(m_preview, &FrameLayoutPreview::changed, this, [this] { requestRebuild(); });
    panes->addWidget(m_preview, 3);

    auto* scroll = new ConsoleScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* form = new QWidget;
    markFocusTraversalGroup(form);
    auto* rows = new QVBoxLayout(form);
    rows->setContentsMargins(20, 20, 24, 32);
    rows->setSpacing(12);

    // 1. Name, background, crop mode.
    QLabel* title = nullptr;
    // The order of the four section() calls fixes the order of m_sectionTitles, which retranslate
    // matches by index with its table of headings.
    QWidget* basic = section(rows, &title);
    // The cast holds because section() gives its panel a QVBoxLayout.
    auto* basicRows = static_cast<QVBoxLayout*>(basic->layout());
    m_name = new ActivityFormTextField(QString(), basic);
    m_name->setObjectName(QStringLiteral("nameField"));
    connect(m_name, &ActivityFormTextField::textEdited, this,
            [this](const QString& text) { m_config.nameText = text; });
    basicRows->addWidget(m_name);
    m_background = new ConsoleButton(QString(), ConsoleButton::Style::outlined, basic);
    m_background->setObjectName(QStringLiteral("backgroundButton"));
    m_background->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_background, &QAbstractButton::clicked, this, [this] { uploadBackground(); });
    basicRows->addWidget(m_background);
    m_resolution = new QLabel(basic);
    m_resolution->setFont(ConsoleStyle::font(13));
    setTextColor(m_resolution, kGreen.lighter(140));
    basicRows->addWidget(m_resolution);
    m_clipTitle = new QLabel(basic);
    m_clipTitle->setFont(ConsoleStyle::font(14));
    setTextColor(m_clipTitle, kMuted);
    basicRows->addWidget(m_clipTitle);
    auto* clipRow = new QHBoxLayout;
    // Crop modes count from 1 while m_clipButtons counts from 0, so mode 2 is the button at index
    // 1; rebuild compares with i + 1 for this reason.
    for (int clip = 1; clip <= 3; ++clip) {
        auto* button = new ConsoleButton(QString(), ConsoleButton::Style::outlined, basic);
        button->setObjectName(QStringLiteral("clipButton%1").arg(clip));
        button->setHeight(44);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(button, &QAbstractButton::clicked, this, [this, clip] { setClipType(clip); });
        clipRow->addWidget(button, 1);
        m_clipButtons << button;
    }
    basicRows->addLayout(clipRow);

    // 2. The photo areas.
    QWidget* areasSection = section(rows, &title);
    auto* areaRows = static_cast<QVBoxLayout*>(areasSection->layout());
    // The position in this list is cast to Rules::AreaField below. The values in rebuild and the
    // labels in retranslate follow the same order, so all of them must change together.
    const char* fieldNames[] = {"width", "height", "x", "y"};
    for (int i = 0; i < 4; ++i) {
        auto* card = new SectionPanel(areasSection);
        card->setObjectName(QStringLiteral("areaCard%1").arg(i));
        auto* cardRows = new QVBoxLayout(card);
        cardRows->setContentsMargins(8, 6, 12, 10);
        // Only the knob switches; a tap anywhere else on the card selects.
        card->onTap = [this, i] { tapAreaCard(i); };
        auto* head = new QHBoxLayout;
        m_areaSwitches[size_t(i)] = new ConsoleSwitchRow(card);
        m_areaSwitches[size_t(i)]->setObjectName(QStringLiteral("areaSwitch%1").arg(i));
        m_areaSwitches[size_t(i)]->setKnobOnly(true);
        connect(m_areaSwitches[size_t(i)], &ConsoleSwitchRow::switched, this,
                [this, i](bool on) { toggleArea(i, on); });
        head->addWidget(m_areaSwitches[size_t(i)], 1);
        m_areaTags[size_t(i)] = new QLabel(card);
        m_areaTags[size_t(i)]->setFont(ConsoleStyle::font(12, QFont::Bold));
        head->addWidget(m_areaTags[size_t(i)]);
        cardRows->addLayout(head);
        m_areaFieldRows[size_t(i)] = new QWidget(card);
        auto* fieldRow = new QHBoxLayout(m_areaFieldRows[size_t(i)]);
        fieldRow->setContentsMargins(0, 0, 0, 0);
        fieldRow->setSpacing(8);
        for (int f = 0; f < 4; ++f) {
            auto* field = new ActivityFormTextField(QString(), m_areaFieldRows[size_t(i)]);
            field->setObjectName(
                QStringLiteral("area%1_%2").arg(i).arg(QLatin1String(fieldNames[f])));
            field->setNumeric(true);
            connect(field, &ActivityFormTextField::textEdited, this,
                    [this, i, f](const QString& text) {
                        bool ok = false;
                        const double value = text.trimmed().toDouble(&ok);
                        // Typing selects the area too, so a field reached by keys rather than by a
                        // tap still marks the area it changes.
                        m_config.selectedElement = i;
                        if (ok) Rules::setAreaValue(m_config, i, Rules::AreaField(f), value);
                        requestRebuild();
                    });
            // Done editing: the field shows the value as it was held.
            connect(field->lineEdit(), &QLineEdit::editingFinished, this,
                    [this] { requestRebuild(); });
            selectOnTap(field, i);
            fieldRow->addWidget(field, 1);
            m_areaFields[size_t(i)][size_t(f)] = field;
        }
        cardRows->addWidget(m_areaFieldRows[size_t(i)]);
        areaRows->addWidget(card);
        m_areaCards[size_t(i)] = card;
    }

    // 3. The QR placeholder.
    QWidget* qrSection = section(rows, &title);
    // Here the section's own panel serves as the card, where the photo areas have four cards
    // inside one section.
    m_qrCard = qrSection;
    m_qrCard->setObjectName(QStringLiteral("qrCard"));
    static_cast<SectionPanel*>(qrSection)->onTap = [this] { tapQrCard(); };
    auto* qrRows = static_cast<QVBoxLayout*>(qrSection->layout());
    auto* qrHead = new QHBoxLayout;
    m_qrSwitch = new ConsoleSwitchRow(qrSection);
    m_qrSwitch->setObjectName(QStringLiteral("qrSwitch"));
    m_qrSwitch->setKnobOnly(true);
    connect(m_qrSwitch, &ConsoleSwitchRow::switched, this, [this](bool on) { setQrShown(on); });
    qrHead->addWidget(m_qrSwitch, 1);
    m_qrTag = new QLabel(qrSection);
    m_qrTag->setFont(ConsoleStyle::font(12, QFont::Bold));
    qrHead->addWidget(m_qrTag);
    qrRows->addLayout(qrHead);
    m_qrFieldRow = new QWidget(qrSection);
    auto* qrFieldRow = new QHBoxLayout(m_qrFieldRow);
    qrFieldRow->setContentsMargins(0, 0, 0, 0);
    qrFieldRow->setSpacing(8);
    // The code is square, so one side stands for width and height. The order must match
    // Rules::QrField, the qr array in rebuild and the labels in retranslate.
    const char* qrNames[] = {"side", "x", "y"};
    for (int f = 0; f < 3; ++f) {
        auto* field = new ActivityFormTextField(QString(), m_qrFieldRow);
        field->setObjectName(QStringLiteral("qr_%1").arg(QLatin1String(qrNames[f])));
        field->setNumeric(true);
        connect(field, &ActivityFormTextField::textEdited, this, [this, f](const QString& text) {
            bool ok = false;
            const double value = text.trimmed().toDouble(&ok);
            m_config.selectedElement = FrameConfig::kQrElement;
            if (ok) Rules::setQrValue(m_config, Rules::QrField(f), value);
            requestRebuild();
        });
        connect(field->lineEdit(), &QLineEdit::editingFinished, this, [this] { requestRebuild(); });
        selectOnTap(field, FrameConfig::kQrElement);
        qrFieldRow->addWidget(field, 1);
        m_qrFields[size_t(f)] = field;
    }
    qrRows->addWidget(m_qrFieldRow);

    // 4. The printers.
    QWidget* printers = section(rows, &title);
    m_printerChipBox = new QWidget(printers);
    makeFlowLayout(m_printerChipBox, 12);
    // Chips for the names the configuration already holds; loadPrinterOptions adds chips for
    // further ones once the backend has answered.
    for (const QString& name : m_config.printerOptions) addPrinterChip(name);
    printers->layout()->addWidget(m_printerChipBox);

    m_save = new ConsoleButton(QString(), ConsoleButton::Style::filled, form);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setHeight(56);
    m_save->setBold(true);
    m_save->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_save, &QAbstractButton::clicked, this, [this] { saveFrameConfig(); });
    rows->addWidget(m_save);
    rows->addStretch(1);
    scroll->setWidget(form);
    form->setAutoFillBackground(false);
    panes->addWidget(scroll, 2);
    column->addLayout(panes, 1);

    UsbKeyShortcutWrapper::Options options;
    // The back key does the same as the arrow button in the bar: it leaves without saving.
    options.onBackPressed = [] {
        if (AppRouter* router = appRouter()) router->pop();
    };
    auto* wrapper = new UsbKeyShortcutWrapper(page, std::move(options), this);
    wrapper->setDefaultFocus(m_name);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(wrapper);
    retranslate();
    // A QCoro task starts at once and runs on after its returned object is dropped, so the form is
    // usable while the printer list is on its way.
    loadPrinterOptions();
}

// The name is both the chip's caption and its key: rebuild looks chip->text() up in
// selectedPrinters, so the caption must not be translated or shortened. The click handler copies
// the name, as the reference may not outlive this call.
void FrameConfigScreen::addPrinterChip(const QString& name) {
    auto* chip = new ConsoleButton(name, ConsoleButton::Style::outlined, m_printerChipBox);
    chip->setObjectName(QStringLiteral("printer_") + name);
    chip->setHeight(40);
    connect(chip, &QAbstractButton::clicked, this, [this, name] { togglePrinter(name); });
    m_printerChipBox->layout()->addWidget(chip);
    m_printerChips << chip;
}

QCoro::Task<> FrameConfigScreen::loadPrinterOptions() {
    const ScreenGuard shown = guard();
    // Read before the request goes out, so that verifyAgain is told which login was refused, not
    // one that may have replaced it during the wait.
    const std::optional<QString> session = ApiService::instance().adminSessionCookie();
    auto request = ApiService::instance().getPrinterGroupList();
    const AdminResult<QList<PrinterGroup>> groups = co_await request;
    // The screen can be closed during the wait; from here on members are touched, so the guard
    // comes first.
    if (!shown) co_return;
    m_printersLoaded = true;
    // Must be set before verifyAgain, which sends the list request again only when it finds this
    // flag. The repeat is a new call, so this one ends after the wait.
    m_printersNeedLogin = AdminSessionRules::isSessionLost(groups.refusalCode, groups.message);
    if (m_printersNeedLogin) {
        co_await verifyAgain(session);
        co_return;
    }
    QStringList names;
    for (const PrinterGroup& group : groups.data) names << group.itemList;
    // Chips are made just for the names this returns, so loading the list again does not double
    // the chips already there.
    const QStringList added = Rules::addPrinterOptions(m_config, names);
    if (added.isEmpty()) co_return;
    for (const QString& name : added) addPrinterChip(name);
    // New chips get their icon and selected look from rebuild, so it runs even though the captions
    // are already set.
    rebuild();
}

// Shared by the printer list, the upload and the save. It gives false when the operator was not
// verified and also when the screen closed meanwhile, so true means that the caller may send its
// request again. The printer list is reloaded alongside and not waited for.
QCoro::Task<bool> FrameConfigScreen::verifyAgain(std::optional<QString> session) {
    const ScreenGuard shown = guard();
    const bool verified = co_await AdminConsoleDialog::verifyAgain(std::move(session));
    if (!shown) co_return false;
    // Once, however many requests were refused together.
    if (verified && std::exchange(m_printersNeedLogin, false)) loadPrinterOptions();
    co_return verified;
}

// Adds a heading and, below it, an empty panel to the column. Callers rely on two things about the
// result: it is a SectionPanel, and its layout is a QVBoxLayout.
QWidget* FrameConfigScreen::section(QVBoxLayout* column, QLabel** title) {
    auto* label = new QLabel(column->parentWidget());
    label->setFont(ConsoleStyle::font(17, QFont::Bold));
    setTextColor(label, kAccent.lighter(140));
    column->addWidget(label);
    auto* panel = new SectionPanel(column->parentWidget());
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(14, 12, 14, 14);
    rows->setSpacing(10);
    column->addWidget(panel);
    m_sectionTitles << label;
    *title = label;
    return panel;
}

void FrameConfigScreen::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), kPage); }

QString FrameConfigScreen::localText(const char* zh, const char* en) const {
    return AppLocalizations::pick(AppLocalizations::of(this), zh, en);
}

// The notice goes to the root overlay, not into this screen. Without an overlay, or once the
// screen is no longer mounted, the text is dropped silently.
void FrameConfigScreen::showMessage(const QString& text, bool isError) {
    if (!isMounted()) return;
    if (OverlayHost* host = rootNavigatorKey().currentContext()) {
        host->showSnackBar(text, kMessageMs, isError ? SnackBarTone::error : SnackBarTone::success);
    }
}

// The rule either changes m_config or returns the reason for refusing. The rebuild is needed in
// both cases: after a refusal it sets the switch back to the state the area really has.
void FrameConfigScreen::toggleArea(int index, bool enable) {
    if (const auto refusal =
            Rules::toggleArea(m_config, index, enable, AppLocalizations::of(this))) {
        showMessage(*refusal, true);
    }
    requestRebuild();
}

// Selecting can be refused just as switching can; the refusal text is shown and the rebuild draws
// whatever selection m_config then holds.
void FrameConfigScreen::tapAreaCard(int index) {
    if (const auto refusal = Rules::tapArea(m_config, index, AppLocalizations::of(this))) {
        showMessage(*refusal, true);
    }
    requestRebuild();
}

void FrameConfigScreen::tapQrCard() {
    Rules::tapQr(m_config);
    requestRebuild();
}

// Registers the field and the line edit inside it, because a tap on the inner widget is delivered
// to that widget and not to the field around it.
void FrameConfigScreen::selectOnTap(ActivityFormTextField* field, int element) {
    m_fieldElements.insert(field, element);
    m_fieldElements.insert(field->lineEdit(), element);
    field->installEventFilter(this);
    field->lineEdit()->installEventFilter(this);
}

bool FrameConfigScreen::eventFilter(QObject* watched, QEvent* event) {
    // A tap on a number field selects its element; the field goes on as
    // usual. A drag that scrolled the form ends outside the field.
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* release = static_cast<QMouseEvent*>(event);
        // The map holds only the number fields and their line edits, so a hit also makes the cast
        // to QWidget below valid. The release position is relative to the watched widget, which is
        // why it is tested against that widget's own rect.
        const auto element = m_fieldElements.constFind(watched);
        if (element != m_fieldElements.constEnd() && m_config.selectedElement != *element &&
            static_cast<QWidget*>(watched)->rect().contains(release->position().toPoint())) {
            m_config.selectedElement = *element;
            requestRebuild();
        }
    }
    // The event is passed on even after a selection, so the line edit still handles the tap
    // itself.
    return ScreenBase::eventFilter(watched, event);
}

void FrameConfigScreen::setQrShown(bool shown) {
    Rules::setQrShown(m_config, shown);
    requestRebuild();
}

// Takes the buttons' numbers, 1 to 3, and does not check the range. With another value rebuild
// would highlight none of the buttons.
void FrameConfigScreen::setClipType(int clipType) {
    m_config.clipType = clipType;
    requestRebuild();
}

void FrameConfigScreen::togglePrinter(const QString& name) {
    Rules::togglePrinter(m_config, name);
    requestRebuild();
}

// Chooses between three ways to the file dialog: without a picker set, the built-in one; with a
// picker and a kiosk window, the picker run through the helper that lowers the window; otherwise
// the picker alone.
QCoro::Task<std::optional<QString>> FrameConfigScreen::pickPng() {
    const QStringList extensions{QStringLiteral("png"), QStringLiteral("PNG")};
    if (!m_picker) co_return co_await pickFileLoweringTopmost(PickFileType::custom, extensions);
    if (WindowControl* window = kioskWindowControl()) {
        co_return co_await pickFileLoweringTopmost(*window, m_picker, PickFileType::custom,
                                                   extensions);
    }
    co_return co_await m_picker(PickFileType::custom, extensions);
}

// Picks a PNG, checks and decodes it here, uploads it, and changes m_config only once the backend
// has named the stored file. A failure on the way therefore leaves the earlier background in use.
QCoro::Task<> FrameConfigScreen::uploadBackground() {
    if (m_uploading) co_return;
    const ScreenGuard shown = guard();
    std::optional<QString> path;
    try {
        path = co_await pickPng();
    } catch (...) {
        if (shown) {
            showMessage(localText("处理图片出错：", "Error processing image: ") +
                            ApiService::errorText(std::current_exception()),
                        true);
        }
        co_return;
    }
    // A cancelled picker gives no path and ends the upload without a message.
    if (!shown || !path || path->isEmpty()) co_return;
    // Lower-casing lets "FRAME.PNG" through. This looks at the name alone; the decode below must
    // succeed as well.
    if (!path->toLower().endsWith(QLatin1String(".png"))) {
        showMessage(localText("请务必选择 PNG 格式图片！", "You must select a PNG image!"), true);
        co_return;
    }
    // The first frame, decoded with limits; its size is the canvas.
    QImageReader reader(*path, "png");
    // The limit is in megabytes. It is a static setting of QImageReader, so it holds for the other
    // readers in the program too.
    reader.setAllocationLimit(NetworkImageView::kMaxAllocationMb);
    QImage first;
    // The size is asked for before the picture is read, so that the side limits below can turn a
    // huge one away before its pixels are decoded. The order of the tests in the condition matters
    // for this.
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.width() > NetworkImageView::kMaxSide ||
        declared.height() > NetworkImageView::kMaxSide || !reader.read(&first) || first.isNull()) {
        // When the size was readable and the reader reports no error of its own, it was the side
        // limit that refused the picture, so the text says so. Otherwise the reader's own error
        // text is used.
        const QString reason = reader.error() == QImageReader::UnknownError && declared.isValid()
                                   ? localText("图片尺寸过大", "the picture is too large")
                                   : reader.errorString();
        showMessage(localText("处理图片出错：", "Error processing image: ") + reason, true);
        co_return;
    }
    const QSize size = first.size();
    // Set before the wait and drawn at once: rebuild disables the background button and the save
    // button while the upload runs.
    m_uploading = true;
    rebuild();
    // Refused for a login the backend forgot: the picked file goes up again
    // once the operator is verified, and the upload runs until then.
    auto uploading = AdminConsoleDialog::uploadVerified(
        *path, QStringLiteral("OTHER"),
        [this](std::optional<QString> session) { return verifyAgain(std::move(session)); },
        [shown] { return bool(shown); });
    const AdminConsoleDialog::VerifiedUpload upload = co_await std::move(uploading);
    // An abandoned upload ends here, before any member of the screen is touched.
    if (upload.abandoned) co_return;
    const Json& answer = upload.answer;
    const std::optional<QString>& failure = upload.failure;
    const bool loginLost = upload.loginLost;
    // Cleared on success and failure alike, ahead of the returns below; left set, it would block
    // later uploads and saves.
    m_uploading = false;
    // An answer that names no stored file stored nothing: a save would be
    // refused for want of the background just reported uploaded.
    const std::optional<UploadAnswer::StoredPicture> stored =
        failure ? std::nullopt : UploadAnswer::storedPicture(answer);
    if (stored) {
        // Path, size and address together: the preview and a save never
        // mix the new picture with the old address.
        m_config.backgroundPath = *path;
        // The new size has to be in place before holdInsideCanvas, which is given nothing but
        // m_config to learn the canvas from.
        m_config.canvasWidth = size.width();
        m_config.canvasHeight = size.height();
        // A smaller picture would leave the layout past its edges.
        Rules::holdInsideCanvas(m_config);
        // From here on rebuild counts the background as ready and saveFrameConfig lets the frame
        // through.
        m_config.backgroundUrl = stored->name;
        requestRebuild();
        showMessage(localText("图片上传成功！分辨率：", "Image uploaded! Resolution: ") +
                        QStringLiteral("%1x%2").arg(size.width()).arg(size.height()),
                    false);
        co_return;
    }
    requestRebuild();
    if (failure) {
        showMessage(localText("处理图片出错：", "Error processing image: ") + *failure, true);
        co_return;
    }
    const Json* message = JsonValues::member(answer, "message");
    QString reason;
    // The most specific cause comes first: a lost login, then an answer with code zero that names
    // no picture, then the server's own message, and a general text when there is none.
    if (loginLost) {
        reason = AdminSessionRules::sessionLostText(AppLocalizations::of(this));
    } else if (JsonValues::isCodeZero(answer)) {
        reason = UploadAnswer::namesNoPictureText(AppLocalizations::of(this));
    } else {
        reason = message && !message->is_null()
                     ? jsonTextForm(*message)
                     : localText("未知网络或服务器错误", "Unknown network or server error");
    }
    showMessage(localText("图片上传失败：", "Image upload failed: ") + reason, true);
}

// Checks the name, the background and the photo areas in that order and stops at the first one
// that fails, with a message. Only then is the record sent. A success leaves the screen.
QCoro::Task<> FrameConfigScreen::saveFrameConfig() {
    if (m_saving) co_return;
    // Reads the field itself, so the check and the record use what is on screen even if the text
    // changed without a textEdited signal. Trimming is for the empty check alone; m_config keeps
    // the name as typed.
    m_config.nameText = m_name->text();
    if (m_config.nameText.trimmed().isEmpty()) {
        showMessage(localText("请先填写相框名称！", "Please fill in frame name first!"), true);
        co_return;
    }
    // A save during an upload would send the earlier background.
    if (m_uploading || !m_config.backgroundUrl || m_config.backgroundUrl->isEmpty()) {
        showMessage(localText("请先选择并等待 PNG 背景图片上传成功！",
                              "Please wait for PNG background upload to succeed!"),
                    true);
        co_return;
    }
    // A frame without a photo area has nothing for a guest's photo.
    if (!Rules::hasEnabledArea(m_config)) {
        showMessage(localText("请至少开启一个照片区域！", "Please enable at least one photo area!"),
                    true);
        co_return;
    }
    // Set ahead of the request so that a second press returns at the top, and shown at once by the
    // busy button.
    m_saving = true;
    rebuild();
    const ScreenGuard shown = guard();
    const std::optional<QString> session = ApiService::instance().adminSessionCookie();
    // The record is built from m_config at this moment. The fields stay editable during the
    // request, and later edits are not part of what was sent.
    auto request = ApiService::instance().saveComplexStyle(Rules::saveRecord(m_config));
    const Json answer = co_await request;
    if (!shown) co_return;
    // Cleared before the answer is examined, because the repeat after a lost login calls this
    // method again and would otherwise be stopped by the check at its top.
    m_saving = false;
    rebuild();
    // Either sign is enough: a code of zero, or a "success" that is a true boolean. The type is
    // tested before the value is read, so a string "true" does not count.
    const Json* success = JsonValues::member(answer, "success");
    if (JsonValues::isCodeZero(answer) ||
        (success && success->is_boolean() && success->get<bool>())) {
        showMessage(localText("🎉 相框配置保存成功！", "🎉 Frame config saved successfully!"), false);
        if (AppRouter* router = appRouter()) router->pop();
        co_return;
    }
    if (AdminSessionRules::isSessionLost(answer)) {
        // Nothing was saved: once the operator is verified again, the form
        // as it stands then is sent.
        const bool verified = co_await verifyAgain(session);
        if (!shown) co_return;
        if (verified) {
            // A fresh call, so the name, background and area checks run again on whatever the form
            // holds by now.
            saveFrameConfig();
        } else {
            showMessage(localText("提交失败：", "Submit failed: ") +
                            AdminSessionRules::sessionLostText(AppLocalizations::of(this)),
                        true);
        }
        co_return;
    }
    const Json* message = JsonValues::member(answer, "message");
    showMessage(QStringLiteral("提交失败：") + (message && !message->is_null()
                                                    ? jsonTextForm(*message)
                                                    : QStringLiteral("未知服务器错误")),
                true);
}

// Writes m_config and the two progress flags to the widgets and changes nothing in m_config. It
// can therefore run after any edit, however often.
void FrameConfigScreen::rebuild() {
    const FrameConfig& c = m_config;
    m_preview->refresh();
    // The stored address decides, not the local path: the button changes to "reselect" and the
    // resolution shows once an upload has succeeded.
    const bool ready = c.backgroundUrl.has_value();
    m_background->setBusy(m_uploading);
    m_background->setEnabled(!m_uploading);
    if (m_uploading) {
        m_background->setText(localText("图片上传云端中...", "Uploading image to cloud..."));
    } else if (ready) {
        m_background->setText(localText("重新选择 PNG 图片", "Reselect PNG Image"));
        m_background->setGlyph(PickerIcon::check);
        m_background->setAccent(kGreen.lighter(130));
    } else {
        m_background->setText(localText("选择并上传 PNG 背景图 *", "Upload PNG Background *"));
        m_background->setGlyph(PickerIcon::upload);
        m_background->setAccent(kAccent.lighter(140));
    }
    m_resolution->setVisible(ready);
    m_resolution->setText(localText("已就绪的分辨率: ", "Ready Resolution: ") +
                          wholeNumber(c.canvasWidth) + QStringLiteral(" x ") +
                          wholeNumber(c.canvasHeight));
    for (int i = 0; i < m_clipButtons.size(); ++i) {
        const bool on = c.clipType == i + 1;
        m_clipButtons[i]->setStyle(on ? ConsoleButton::Style::filled
                                      : ConsoleButton::Style::outlined);
        m_clipButtons[i]->setAccent(on ? kAccent : kMuted);
    }
    for (int i = 0; i < 4; ++i) {
        const PhotoArea& a = c.areas[size_t(i)];
        const QColor colour = frameElementColour(i);
        const bool selected = c.selectedElement == i;
        // The tint needs both: an area that is selected but switched off keeps the plain card.
        // QColor() is the invalid colour that SectionPanel takes as no tint, and the update()
        // after it does the repaint.
        static_cast<SectionPanel*>(m_areaCards[size_t(i)])->tint =
            selected && a.enabled ? colour : QColor();
        m_areaCards[size_t(i)]->update();
        m_areaSwitches[size_t(i)]->setOn(a.enabled);
        m_areaSwitches[size_t(i)]->setTitle(localText("照片区域 ", "Photo Area ") +
                                            QString::number(a.number));
        m_areaTags[size_t(i)]->setVisible(a.enabled);
        m_areaTags[size_t(i)]->setText(selected ? localText("调区中", "Adjusting")
                                                : localText("选中调试", "Select Debug"));
        setTextColor(m_areaTags[size_t(i)], colour);
        m_areaFieldRows[size_t(i)]->setVisible(a.enabled);
        // Same order as the fields were created in: width, height, x, y.
        const double values[] = {a.width, a.height, a.x, a.y};
        for (int f = 0; f < 4; ++f) {
            ActivityFormTextField* field = m_areaFields[size_t(i)][size_t(f)];
            // A field being typed in is left alone. With 300 held and the field emptied to enter
            // 450, the empty text changes nothing in m_config, and without the focus test a
            // rebuild would put "300" back under the operator's cursor. Equal text is not set
            // again.
            if (!field->lineEdit()->hasFocus() && field->text() != wholeNumber(values[f]))
                field->setText(wholeNumber(values[f]));
        }
    }
    m_qrSwitch->setOn(c.qrCodeShow);
    m_qrTag->setVisible(c.qrCodeShow);
    m_qrTag->setText(c.selectedElement == FrameConfig::kQrElement
                         ? localText("调区中", "Adjusting")
                         : localText("选中调试", "Select Debug"));
    setTextColor(m_qrTag, frameElementColour(FrameConfig::kQrElement));
    m_qrFieldRow->setVisible(c.qrCodeShow);
    // Side, x and y, in the order of m_qrFields; the focus test below serves the same purpose as
    // for the area fields.
    const double qr[] = {c.qrCodeLength, c.qrCodeX, c.qrCodeY};
    for (int f = 0; f < 3; ++f) {
        ActivityFormTextField* field = m_qrFields[size_t(f)];
        if (!field->lineEdit()->hasFocus() && field->text() != wholeNumber(qr[f]))
            field->setText(wholeNumber(qr[f]));
    }
    for (ConsoleButton* chip : m_printerChips) {
        // Matches by caption, which addPrinterChip set to the printer's name.
        const bool on = c.selectedPrinters.contains(chip->text());
        chip->setStyle(on ? ConsoleButton::Style::tonal : ConsoleButton::Style::outlined);
        chip->setGlyph(on ? PickerIcon::check : PickerIcon::print, 18);
        chip->setAccent(on ? kAccent.lighter(150) : kMuted);
    }
    m_save->setBusy(m_saving);
    // An upload under way also blocks saving, in line with the check in saveFrameConfig.
    m_save->setEnabled(!m_saving && !m_uploading);
}

// Writes the fixed captions from tables matched by index with the widgets. The captions that
// depend on state, such as the upload button's and the tags', are left to the rebuild at the end.
void FrameConfigScreen::retranslate() {
    m_title->setText(localText("相框模板与区域排版配置", "Frame Template & Layout Config"));
    const char* titles[][2] = {{"基础图片与命名", "Basic Info & Image"},
                               {"照片预留区域", "Photo Reserved Area"},
                               {"二维码占位区域", "QR Code Area"},
                               {"支持的打印机 (点击多选)", "Supported Printers (Multi-select)"}};
    // Runs over the headings, not over the table, so another section() call in the constructor
    // needs its row in titles, at the same position.
    for (int i = 0; i < m_sectionTitles.size(); ++i)
        m_sectionTitles[i]->setText(localText(titles[i][0], titles[i][1]));
    m_name->setLabel(localText("相框模板名称 *", "Frame Template Name *"));
    m_clipTitle->setText(localText("打印裁剪模式", "Print Crop Mode"));
    const char* clips[][2] = {
        {"不裁剪", "No Crop"}, {"纵向切", "Vertical Cut"}, {"横向切", "Horizontal Cut"}};
    // Index 0 is crop mode 1, so the three captions stand in the order of modes 1 to 3.
    for (int i = 0; i < m_clipButtons.size(); ++i)
        m_clipButtons[i]->setText(localText(clips[i][0], clips[i][1]));
    const char* fields[][2] = {
        {"宽 W", "Width"}, {"高 H", "Height"}, {"X 轴", "X Axis"}, {"Y 轴", "Y Axis"}};
    // The four areas share one set of labels, as their fields were created in the same order.
    for (auto& row : m_areaFields) {
        for (int f = 0; f < 4; ++f) row[size_t(f)]->setLabel(localText(fields[f][0], fields[f][1]));
    }
    m_qrSwitch->setTitle(localText("启用二维码占位", "Enable QR Code"));
    m_qrFields[0]->setLabel(localText("边长 S", "Side S"));
    m_qrFields[1]->setLabel(localText("X 轴", "X Axis"));
    m_qrFields[2]->setLabel(localText("Y 轴", "Y Axis"));
    m_save->setText(localText("立即提交保存相框配置", "Save Frame Config"));
    rebuild();
}
