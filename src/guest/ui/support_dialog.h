#pragma once

#include <QImage>
#include <QPointer>

#include "app/ui/side_drawer_dialog.h"
#include "app/ui/dialog_button.h"

class KioskButton;
class QLabel;
class WeddingProvider;

// The login screen's support card: the support team's QR code (the one
// copied at device binding, else the booth's own) with a hint to scan it.
class SupportDialog : public DarkDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    static constexpr int kQrSide = 220;

    SupportDialog(QPointer<WeddingProvider> wedding, SideDrawerClose close,
                  QWidget* parent = nullptr);

    QAbstractButton* closeButton() const;
    // Where the QR picture came from: "file", "asset" or "none" (the grey
    // stand-in).
    QString qrSource() const { return m_qrSource; }
    const QImage& qrImage() const { return m_qr; }

    QSize sizeHint() const override;

protected:
    void retranslate() override;

private:
    void loadQr();

    QPointer<WeddingProvider> m_wedding;
    SideDrawerClose m_close;
    QLabel* m_title;
    QAbstractButton* m_closeButton;
    QWidget* m_qrTile;
    QLabel* m_hint;
    QLabel* m_subHint;
    QImage m_qr;
    QString m_qrSource;
};
