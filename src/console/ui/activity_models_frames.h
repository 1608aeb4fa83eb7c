#pragma once

#include <QAbstractButton>
#include <QList>

#include "api/admin_records.h"

class ConsoleButton;
class QLabel;
class QLayout;

// The small round remove button at a card's corner: dark and translucent,
// in the accent colour with a white border while it has keyboard focus.
class CardRemoveButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CardRemoveButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {26, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

// One picked model or frame of the event form: 80 wide on a dark surface,
// its picture on top (a model's first tag logo 80 high, a frame's example
// image 100 high), its name below and the remove button at the corner.
class ActivityChoiceCard : public QWidget {
    Q_OBJECT
public:
    ActivityChoiceCard(const QString& name, std::optional<QString> picture, int pictureHeight,
                  char16_t placeholder, QWidget* parent = nullptr);
    CardRemoveButton* removeButton() const { return m_remove; }
    QString name() const { return m_name; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    CardRemoveButton* m_remove;
};

// The last rows of the event form's product section: the AI model row with
// its cards, a divider, and the frame row with its cards, wrapped into lines.
class ActivityModelsFrames : public QWidget {
    Q_OBJECT
public:
    explicit ActivityModelsFrames(QWidget* parent = nullptr);

    void setContent(const QList<AppModel>& models, const QList<TemplateStyle>& frames, bool locked);
    ConsoleButton* modelSelectButton() const { return m_modelSelect; }
    ConsoleButton* frameSelectButton() const { return m_frameSelect; }
    QList<ActivityChoiceCard*> modelCards() const { return m_modelCards; }
    QList<ActivityChoiceCard*> frameCards() const { return m_frameCards; }
    QString modelStatusText() const;
    QString frameStatusText() const;

signals:
    void selectModels();
    void selectFrames();
    void removeModel(int index);
    void removeFrame(int index);

private:
    void retranslateTitles();
    bool event(QEvent* event) override;

    QLabel* m_modelTitle;
    QLabel* m_modelStatus;
    ConsoleButton* m_modelSelect;
    QWidget* m_modelCardBox;
    QLayout* m_modelFlow;
    QLabel* m_frameTitle;
    QLabel* m_frameStatus;
    ConsoleButton* m_frameSelect;
    QWidget* m_frameCardBox;
    QLayout* m_frameFlow;
    QList<ActivityChoiceCard*> m_modelCards;
    QList<ActivityChoiceCard*> m_frameCards;
    QList<qint64> m_shownModels;
    QList<qint64> m_shownFrames;
};
