/*
 * Lays out a title, a text and one button in a column, and hands the button's click to the
 * caller's callback. The click handler does nothing else, so taking the note off the screen is up
 * to that callback.
 */
#include "app/ui/lut_folder_dialog.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/kiosk_style.h"

LutFolderDialog::LutFolderDialog(std::function<void()> close, QWidget* parent) : DarkDialog(parent) {
    setObjectName(QStringLiteral("LutFolderDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 30, 32, 26);
    layout->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("LUT 目录已打开"), this);
    title->setFont(KioskStyle::font(22, QFont::Bold));
    title->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    layout->addWidget(title);
    layout->addSpacing(14);
    auto* text = new QLabel(QStringLiteral("请将 .cube 格式的滤镜文件放入弹出的文件夹中。\n"
                                           "放好后，点击下方按钮系统将重新扫描并恢复置顶。"),
                            this);
    text->setWordWrap(true);
    text->setFont(KioskStyle::font(15));
    text->setStyleSheet(QStringLiteral("color: rgba(255,255,255,190); background: transparent;"));
    layout->addWidget(text);
    layout->addSpacing(26);
    m_done = new DialogButton(QStringLiteral("我已放好"), QColor(0x25, 0x63, 0xEB), this);
    m_done->setObjectName(QStringLiteral("lut_folder_done"));
    layout->addWidget(m_done);
    // The connection owns the callback, so it lives as long as the button and the dialog do. An
    // empty function is skipped, as calling it would throw.
    connect(m_done, &QAbstractButton::clicked, this, [close = std::move(close)] {
        if (close) close();
    });
    setInitialFocus(m_done);
}

QWidget* LutFolderDialog::make(std::function<void()> close) {
    return new LutFolderDialog(std::move(close));
}

// The height follows from how the text wraps at a width of 480, which leaves 416 pixels between
// the side margins.
QSize LutFolderDialog::sizeHint() const { return {480, layout()->totalHeightForWidth(480)}; }
