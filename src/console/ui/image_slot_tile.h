#pragma once

#include <optional>

#include <QWidget>

class AppLocalizations;
class ConsoleButton;
class NetworkImageView;
class QLabel;

// One image slot of the event form: its title and hint, the image (or
// "未上传"/"Not Uploaded") and an "上传"/"Upload" button whose focus border
// eases in and out in 100 ms. The slot ignores the event lock.
class ImageSlotTile : public QWidget {
    Q_OBJECT
public:
    explicit ImageSlotTile(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setHint(const QString& hint);
    void setAddress(const std::optional<QString>& address);
    std::optional<QString> address() const { return m_address; }
    bool showsNotUploaded() const;
    QString notUploadedText() const;
    ConsoleButton* uploadButton() const { return m_upload; }
    NetworkImageView* image() const { return m_image; }
    void retranslate();
    // The texts in the language of l10n (the form's, whose scope the tile
    // may not reach yet while the form is being put together).
    void retranslate(const AppLocalizations* l10n);

signals:
    void uploadRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    std::optional<QString> m_address;
    QLabel* m_title;
    QLabel* m_hint;
    QLabel* m_notUploaded;
    NetworkImageView* m_image;
    ConsoleButton* m_upload;
};
