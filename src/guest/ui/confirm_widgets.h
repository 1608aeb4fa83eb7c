#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <functional>

#include "guest/ui/dialog_button.h"

class FocusTween;
class QVariantAnimation;

// The confirm screen's round buttons: a 90-wide circle showing a spinner, a
// number or an icon, with a label under it. Dimmed while disabled; a white
// ring with the keyboard focus. Keys go on to the wrapper and the bindings.
class ConfirmRoundButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kDiameter = 90;

    ConfirmRoundButton(QColor accent, QWidget* parent = nullptr);

    void showSpinner();
    void showNumber(int number);
    void showGlyph(char16_t glyph);
    void setLabel(const QString& label);
    QString label() const { return m_label; }
    // What the circle shows: "spinner", the number, or "glyph".
    QString content() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    enum class Content { spinner, number, glyph };
    QColor m_accent;
    Content m_content = Content::glyph;
    int m_number = 0;
    char16_t m_glyph = 0;
    QString m_label;
    FocusTween* m_focus;
    QVariantAnimation* m_turn;
};

// The folded filter panel: a 60-wide tab along the left edge with a filter
// icon, the word "FILTERS" written downwards and a chevron. A tap or the
// activate keys open the panel.
class FilterSideTab : public QAbstractButton {
    Q_OBJECT
public:
    explicit FilterSideTab(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    FocusTween* m_focus;
};

// The square the preview sits in: slightly rounded corners and a shadow.
class PreviewFrame : public QWidget {
    Q_OBJECT
public:
    explicit PreviewFrame(QWidget* parent = nullptr);
    // The square inside the shadow's room.
    QRect square() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The note shown while the operator drops ".cube" files into the LUT
// folder; only its button closes it. Its texts are Chinese in both languages.
class LutFolderDialog : public DarkDialog {
    Q_OBJECT
public:
    explicit LutFolderDialog(std::function<void()> close, QWidget* parent = nullptr);
    // The note as the filter side of a screen asks for it.
    static QWidget* make(std::function<void()> close);
    DialogButton* doneButton() const { return m_done; }
    QSize sizeHint() const override;

private:
    DialogButton* m_done;
};
