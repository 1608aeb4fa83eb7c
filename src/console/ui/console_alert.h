#pragma once

#include <QList>

#include <qcoro/qcorotask.h>

#include "app/screen_base.h"

class ConsoleButton;
class QBoxLayout;
class QLabel;
class QVBoxLayout;

// The operator console's alert dialog: a dark card with a title, a content
// column and a row of actions at its foot. Shown on the overlay; it asks to
// be closed through closeDialog(), which closes its route.
class ConsoleAlert : public ScreenBase {
    Q_OBJECT
public:
    explicit ConsoleAlert(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    QLabel* addParagraph(const QString& text, const QColor& color);
    QLabel* addParagraph(const QString& text);
    QVBoxLayout* contentLayout() const { return m_content; }
    QBoxLayout* actionsLayout() const { return m_actions; }
    // A button in the action row, right-aligned in the order added.
    ConsoleButton* addAction(const QString& text, int style);
    QList<ConsoleButton*> actions() const { return m_buttons; }
    void setPreferredWidth(int width) { m_width = width; updateGeometry(); }

    // Closes the route the alert is shown in.
    void closeDialog(const QVariant& result = {});

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Texts follow the window the alert is shown in.
    bool event(QEvent* event) override;

private:
    QLabel* m_title;
    QVBoxLayout* m_content;
    QBoxLayout* m_actions;
    QList<ConsoleButton*> m_buttons;
    int m_width = 440;
};
