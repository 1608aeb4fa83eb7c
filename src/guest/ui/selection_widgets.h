#pragma once

#include <optional>

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QScrollArea>

#include "app/json.h"
#include "app/ui/network_picture.h"

class FocusTween;
class QVariantAnimation;

// What the selection screen's tabs, chips and cards share: a tap and the
// activate keys (from the application bindings) click them, they take no
// key themselves, and they show two highlights, chosen and keyboard focus,
// focus winning, both easing over 200 ms.
class ChoiceControl : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChoiceControl(QWidget* parent = nullptr);

    void setChosen(bool chosen);
    bool isChosen() const { return m_chosen; }

protected:
    // 0 to 1: how far each highlight is shown now.
    double chosenLevel() const { return m_chosenLevel; }
    double focusLevel() const;

    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool m_chosen = false;
    double m_chosenLevel = 0;
    QVariantAnimation* m_chosenAnimation;
    FocusTween* m_focus;
};

// A category tab ("男士" / "Male"): chosen, filled dark blue; focused,
// light blue with a white border.
class CategoryTab : public ChoiceControl {
    Q_OBJECT
public:
    CategoryTab(QString id, QWidget* parent = nullptr);
    QString id() const { return m_id; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_id;
};

// A sub-option chip ("儿童" / "Child"): chosen, blue with a white border;
// focused, white with a blue border and label.
class OptionChip : public ChoiceControl {
    Q_OBJECT
public:
    OptionChip(int value, QWidget* parent = nullptr);
    int value() const { return m_value; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_value;
};

// A panel title ("MODELS"): tapping it reloads the list; it takes no focus.
class TitleButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TitleButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A card of a selection grid: a picture above a one-line name cut with an
// ellipsis. Chosen, it has a blue border (2) and glow; focused, a white
// border (4) and glow. The picture is decoded at the size it is drawn at.
class SelectionCard : public ChoiceControl {
    Q_OBJECT
public:
    static constexpr int kNameHeight = 34;

    SelectionCard(PictureFit fit, QWidget* parent = nullptr);

    void setRecord(const Json& record);
    const Json& record() const { return m_record; }
    QString name() const;
    NetworkPicture* picture() const { return m_picture; }
    // Where the picture is drawn, in this card.
    QRect pictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The picture's address from the record; none for a blank or missing one.
    virtual std::optional<QString> pictureUrl() const = 0;
    // Whether the record names any picture at all.
    virtual bool namesPicture() const = 0;
    // The picture area while there is no picture to draw.
    virtual void paintEmpty(QPainter& painter, const QRectF& area) = 0;

    Json m_record;
    NetworkPicture* m_picture;

private:
    PictureFit m_fit;
    QImage m_shown;
    qint64 m_shownKey = 0;
    QSize m_shownFor;
};

// A face model: "logoImageUrl", else "modelImage", cover-fitted; a grey box
// without either.
class ModelCard : public SelectionCard {
    Q_OBJECT
public:
    explicit ModelCard(QWidget* parent = nullptr);

protected:
    std::optional<QString> pictureUrl() const override;
    bool namesPicture() const override;
    void paintEmpty(QPainter& painter, const QRectF& area) override;
};

// A style: the first present of "exampleImageUrl", "backImageUrl" and
// "styleImageUrl", contain-fitted; a spinner while it loads, a broken-image
// icon when it fails, an image icon when the address is blank.
class StyleCard : public SelectionCard {
    Q_OBJECT
public:
    explicit StyleCard(QWidget* parent = nullptr);

protected:
    std::optional<QString> pictureUrl() const override;
    bool namesPicture() const override;
    void paintEmpty(QPainter& painter, const QRectF& area) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* m_turn;
};

// A scrolling grid of cards in a fixed number of columns, each cell as wide
// as aspect times its height. A finger or the mouse drags it; a drag does
// not tap the card it started on.
class CardGrid : public QScrollArea {
    Q_OBJECT
public:
    CardGrid(int columns, double aspect, int spacing, QWidget* parent = nullptr);

    // Cards are owned by the grid from now on.
    void setCards(QList<SelectionCard*> cards);
    QList<SelectionCard*> cards() const;
    QWidget* content() const { return m_content; }
    void relayout();

protected:
    void resizeEvent(QResizeEvent* event) override;
    // The arrows move the focus between cards (which scrolls them into
    // view); the grid itself never scrolls by key.
    void keyPressEvent(QKeyEvent* event) override;

private:
    int m_columns;
    double m_aspect;
    int m_spacing;
    QWidget* m_content;
    QList<QPointer<SelectionCard>> m_cards;
};
