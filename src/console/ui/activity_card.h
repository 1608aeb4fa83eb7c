#pragma once

#include <QAbstractButton>
#include <QFrame>

#include "api/admin_records.h"

class ConsoleButton;
class NetworkImageView;
class QLabel;

// The focusable password chip of an event card: a tap, or an activate key
// while it has focus, copies the password.
class PasswordChip : public QAbstractButton {
    Q_OBJECT
public:
    explicit PasswordChip(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

// One event of the event list: thumbnail, name and status, the password
// chip, the time span, the mini-program QR button and the action row.
class ActivityCard : public QFrame {
    Q_OBJECT
public:
    enum class Action { edit, cancel, delay, download, photoWall };

    ActivityCard(const ProductSummary& event, bool effective, const std::optional<QString>& imageAddress,
                 QWidget* parent = nullptr);

    const ProductSummary& event() const { return m_event; }
    void setPasswordText(const QString& text);
    QString passwordText() const { return m_passwordText; }
    // The buttons of the action row as shown, in order.
    QList<ConsoleButton*> actionButtons() const { return m_actions; }
    ConsoleButton* actionButton(Action action) const;
    ConsoleButton* qrButton() const { return m_qrButton; }
    PasswordChip* passwordChip() const { return m_chip; }
    NetworkImageView* thumbnail() const { return m_thumbnail; }
    QString statusText() const;
    QString nameText() const;
    QString timeText() const;

signals:
    void actionRequested(ActivityCard::Action action);
    void qrRequested();
    void copyRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    ProductSummary m_event;
    bool m_effective;
    QString m_passwordText;
    NetworkImageView* m_thumbnail;
    QLabel* m_name;
    QLabel* m_status;
    PasswordChip* m_chip;
    QLabel* m_time;
    ConsoleButton* m_qrButton = nullptr;
    QList<ConsoleButton*> m_actions;
    QList<Action> m_actionKinds;
};
