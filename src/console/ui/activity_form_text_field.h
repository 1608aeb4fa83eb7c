#pragma once

#include <functional>
#include <optional>

#include <QLineEdit>

#include "app/screen_base.h"

class QLabel;
class QValidator;

// A text field of the event form, made for a touch kiosk that a keypad also
// drives: it stays read-only, with the on-screen keyboard closed, while the
// focus merely passes through it. A tap, or Enter or Select while it has the
// focus, makes it editable and asks for the on-screen keyboard; Enter while
// editing, or leaving the field, closes the keyboard and makes it read-only
// again. The arrow keys always move on to the neighbouring controls. A
// locked field (a setting of an effective event) never becomes editable: a
// tap or Enter shows the form's lock warning.
class ActivityFormTextField : public ScreenBase {
    Q_OBJECT
public:
    explicit ActivityFormTextField(QString label, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return m_edit; }
    QString text() const { return m_edit->text(); }
    void setText(const QString& text);
    QString label() const { return m_label; }
    void setLabel(const QString& label);
    // Number keyboard and the numeric check of the validator.
    void setNumeric(bool numeric);
    // Applied to typed input (the password's digits, at most 6).
    void setInputValidator(QValidator* validator, int maxLength);
    void setSuffix(QWidget* suffix);
    void setLocked(bool locked);
    bool isLocked() const { return m_locked; }
    void setOnLockedTap(std::function<void()> onLockedTap) { m_onLockedTap = std::move(onLockedTap); }

    bool isKeyboardHidden() const { return m_keyboardHidden; }
    bool isReadOnly() const { return m_edit->isReadOnly(); }
    // What a tap on the field does.
    void openKeyboard();
    // The form's rule for this field; shows its error under the field.
    bool validate();
    std::optional<QString> errorText() const { return m_error; }

    QSize sizeHint() const override;

signals:
    void textEdited(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void retranslate() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void finishEditing();
    void setKeyboardHidden(bool hidden);
    void updateLook();

    QString m_label;
    bool m_numeric = false;
    bool m_locked = false;
    bool m_keyboardHidden = true;
    std::function<void()> m_onLockedTap;
    std::optional<QString> m_error;

    QLabel* m_floatingLabel;
    QLineEdit* m_edit;
    class QHBoxLayout* m_row;
    QWidget* m_suffix = nullptr;
    QLabel* m_errorLabel;
};
