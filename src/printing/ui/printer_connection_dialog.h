#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QPointer>
#include <QVariantMap>

#include "app/screen_base.h"

class ClockTimer;
class HardwareProvider;
class NetworkPrinterTile;
class PrintIcon;
class PrintSpinner;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

// Shown in the chooser while no found printer is left to list: the search
// countdown while a scan runs (15 s, restarted by every scan that starts,
// 0 when a scan ends), then "nothing found" with a search-again tile.
class NetworkPrinterSearchList : public ScreenBase {
    Q_OBJECT
public:
    static constexpr int kCountdownSeconds = 15;

    explicit NetworkPrinterSearchList(HardwareProvider* provider, QWidget* parent = nullptr);
    int countdown() const { return m_countdown; }
    bool isTicking() const { return m_ticker != nullptr; }
    bool showsSearching() const;
    QString text() const;
    NetworkPrinterTile* searchAgainTile() const { return m_again; }

protected:
    void rebuild() override;
    void onRelease() override { m_ticker = nullptr; }
    bool event(QEvent* event) override;

private:
    void restart();
    void tick();
    void onProviderChanged();

    QPointer<HardwareProvider> m_provider;
    int m_countdown = kCountdownSeconds;
    ClockTimer* m_ticker = nullptr;
    bool m_wasScanning = false;
    PrintSpinner* m_spinner;
    PrintIcon* m_searchOff;
    QLabel* m_text;
    NetworkPrinterTile* m_again;
};

// The operator's printer dialog, opened from the home status bar. USB mode
// (the provider's usbConnected flag) shows the USB printer's status and
// consumables; chooser mode offers no printer, the connected one and the
// printers found. It keeps no printer state: every notification of the
// provider redraws it, and a change of mode cross-fades the content (and
// resizes the dialog) over 300 ms.
class PrinterConnectionDialog : public ScreenBase {
    Q_OBJECT
    Q_PROPERTY(int contentHeight READ contentHeight WRITE setContentHeight)
public:
    static constexpr int kContentWidth = 420;
    static constexpr int kTransitionMs = 300;

    PrinterConnectionDialog(HardwareProvider* provider, std::function<void()> close,
                            QWidget* parent = nullptr);

    // The found printers the chooser lists: all of them with no printer
    // connected; with one connected, not the one it is (same "ip" or
    // product name) and, for a DNP printer, no other DNP.
    static QList<QVariantMap> filteredPrinters(const HardwareProvider& provider);
    // The consumables line of the USB card; none when neither count is known.
    static std::optional<QString> usbConsumablesText(const HardwareProvider& provider,
                                                     bool english);

    bool isUsbMode() const { return m_usbMode; }
    QString titleText() const;
    bool showsProgress() const;
    // Texts of the content as shown, in order (for tests).
    QStringList contentTexts() const;
    QList<NetworkPrinterTile*> tiles() const;
    NetworkPrinterSearchList* searchList() const { return m_searchList; }
    QList<QWidget*> buttons() const { return m_buttons; }
    bool isCrossFading() const { return m_fading != nullptr; }
    // Cross-fades started since the dialog opened: a fade that ran its
    // 300 ms before anyone looked still counts.
    int crossFadeCount() const { return m_crossFades; }
    // The content of the current mode (not the one fading out).
    QWidget* content() const { return m_content; }

    int contentHeight() const { return m_contentHeight; }
    void setContentHeight(int height);
    QSize sizeHint() const override;

protected:
    void rebuild() override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QWidget* buildUsbContent();
    QWidget* buildChooserContent();
    void buildButtons();
    void close();
    int naturalHeight(QWidget* content) const;

    QPointer<HardwareProvider> m_provider;
    std::function<void()> m_close;
    bool m_usbMode = false;
    bool m_built = false;
    PrintIcon* m_badge;
    QLabel* m_title;
    PrintSpinner* m_spinner;
    QWidget* m_holder;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_fading;
    int m_crossFades = 0;
    QPointer<NetworkPrinterSearchList> m_searchList;
    QHBoxLayout* m_buttonRow;
    QList<QWidget*> m_buttons;
    int m_contentHeight = 0;
};
