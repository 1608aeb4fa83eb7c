#pragma once

#include <QList>
#include <QString>

#include "app/screen_base.h"

class QBoxLayout;
class QLabel;
class QVBoxLayout;

// The surface of an alert dialog in the booth's style: an optional icon
// beside the title, a content area and a row of actions. Subclasses fill
// the content and actions and set their texts in retranslate().
class DialogCard : public ScreenBase {
    Q_OBJECT
public:
    explicit DialogCard(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    // A Material icon font code point and its colour; 0 hides the icon.
    void setIcon(char16_t glyph, const QColor& color);
    // Adds a plain-text paragraph to the content and returns its label.
    QLabel* addParagraph(const QString& text = {});
    QVBoxLayout* contentLayout() const { return m_content; }
    QBoxLayout* actionsLayout() const { return m_actions; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    static constexpr int kMinWidth = 280;
    static constexpr int kMaxWidth = 560;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Texts follow the window the card is shown in, so a new parent means
    // new texts.
    bool event(QEvent* event) override;

private:
    QLabel* m_icon;
    QLabel* m_title;
    QVBoxLayout* m_content;
    QBoxLayout* m_actions;
};
