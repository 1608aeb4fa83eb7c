#pragma once

#include <optional>

#include <QList>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/app_router.h"
#include "app/json.h"
#include "app/screen_base.h"

class AppLocalizations;
class BusyRing;
class CardGrid;
class CategoryTab;
class ClockTimer;
class ModelCard;
class OptionChip;
class PillButton;
class QHBoxLayout;
class QLabel;
class QStackedWidget;
class SelectionCard;
class StyleCard;
class StylePreview;
class TitleButton;
class UsbKeyShortcutWrapper;
class WeddingProvider;

// "/selection": a guest of the AI portrait picks the face model (by
// category: male, female, couple, each with age variants) and the style,
// sees the style previewed, and goes on to the camera, or with a photo
// already held to the print screen. Offline there are no face models: only
// one-photo styles are offered, and with a photo held the preview itself
// becomes the composite (painted at the style's resolution) before the
// offline process screen. Driven by touch or a remote: the arrows move the
// focus, Enter taps the focused control, the back key steps through the
// models (offline: the styles) before it leaves. It cannot be popped: a
// pop goes home.
class SelectionScreen : public ScreenBase, public BackGuard {
    Q_OBJECT
public:
    static constexpr int kOfflineCountdownSeconds = 3;

    struct SubOption {
        QString label;
        int value;  // a GenderCode
    };
    struct Category {
        QString id;
        QString label;
        QList<SubOption> subOptions;
    };
    // The three category tabs in their order, in the language of l10n.
    static QList<Category> categoryTable(const AppLocalizations* l10n);
    // The code choosing a tab selects: "male" 2, "female" 0, "couple" 1.
    static int codeOfCategory(const QString& id);

    explicit SelectionScreen(QWidget* parent = nullptr);
    ~SelectionScreen() override;

    QString categoryId() const { return m_categoryId; }
    bool cycleEndReached() const { return m_cycleEndReached; }
    bool modelsAutoFocused() const { return m_modelsAutoFocused; }
    bool stylesAutoFocused() const { return m_stylesAutoFocused; }
    int countdownSeconds() const { return m_countdownSeconds; }
    bool isExporting() const { return m_exporting; }
    // has-photo and ready, as the continue button reads them.
    bool hasPhoto() const;
    bool isReady() const;

    QCoro::Task<> loadCatalog();
    void selectCategory(const QString& id);
    void selectGenderCode(int code);
    void continueToCapture();
    void handleBackKey();
    void handleConfirmKey();

    // The controls, for tests and the focus walk.
    QList<CategoryTab*> tabs() const { return m_tabs; }
    QList<OptionChip*> chips() const { return m_chips; }
    QList<ModelCard*> modelCards() const { return m_modelCards; }
    QList<StyleCard*> styleCards() const { return m_styleCards; }
    PillButton* continueButton() const { return m_continue; }
    PillButton* backButton() const { return m_back; }
    StylePreview* preview() const { return m_preview; }
    QWidget* modelPanel() const { return m_modelPanel; }
    QWidget* stylePanel() const { return m_stylePanel; }
    QWidget* chipRow() const { return m_chipRow; }
    TitleButton* modelsTitle() const { return m_modelsTitle; }
    TitleButton* stylesTitle() const { return m_stylesTitle; }
    bool showsModelSpinner() const;
    bool showsStyleSpinner() const;
    UsbKeyShortcutWrapper* keyWrapper() const { return m_wrapper; }

    bool mayPop() override;

protected:
    void rebuild() override;
    void retranslate() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildModelPanel();
    void buildPreviewPanel();
    void buildStylePanel();
    void syncModelFocusNodes(int count);
    void syncStyleFocusNodes(int count);
    void syncChips();
    void updateContinueButton();
    void scheduleDefaults(const QList<Json>& styles, const QList<Json>& models, bool offline);
    void afterFrame(std::function<void()> action);
    void focusCard(SelectionCard* card);
    void startCountdown();
    void handleOfflineBackKey();
    // Pushes "/confirm", only while a photo is held.
    void backToConfirm();
    QCoro::Task<> exportPreviewAndContinue();
    void navigate(const QString& location, bool replace);

    QPointer<WeddingProvider> m_wedding;
    QString m_categoryId = QStringLiteral("male");
    bool m_cycleEndReached = false;
    bool m_modelsAutoFocused = false;
    bool m_stylesAutoFocused = false;
    int m_countdownSeconds = 0;
    ClockTimer* m_countdownTimer = nullptr;
    bool m_exporting = false;
    QString m_chipsFor;

    UsbKeyShortcutWrapper* m_wrapper = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_modelPanel = nullptr;
    QWidget* m_previewPanel = nullptr;
    QWidget* m_stylePanel = nullptr;
    TitleButton* m_modelsTitle = nullptr;
    TitleButton* m_stylesTitle = nullptr;
    QList<CategoryTab*> m_tabs;
    QWidget* m_chipRow = nullptr;
    QHBoxLayout* m_chipLayout = nullptr;
    QList<OptionChip*> m_chips;
    QLabel* m_modelSubtitle = nullptr;
    QLabel* m_styleSubtitle = nullptr;
    QStackedWidget* m_modelStack = nullptr;
    QStackedWidget* m_styleStack = nullptr;
    CardGrid* m_modelGrid = nullptr;
    CardGrid* m_styleGrid = nullptr;
    BusyRing* m_modelSpinner = nullptr;
    BusyRing* m_styleSpinner = nullptr;
    QList<ModelCard*> m_modelCards;
    QList<StyleCard*> m_styleCards;
    StylePreview* m_preview = nullptr;
    PillButton* m_back = nullptr;
    PillButton* m_continue = nullptr;
};
