#pragma once

#include <functional>

#include "app/ui/dialog_button.h"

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
