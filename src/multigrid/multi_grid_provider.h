#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "app/beauty_preferences.h"
#include "app/strip_road.h"
#include "frames/multi_grid_photo.h"
#include "frames/multi_grid_template.h"
#include "frames/stitch_canvas.h"
#include "frames/stitch_layer.h"

// The state of one photobooth strip session: the cached template list of
// the current event (kept across strips, dropped when the access code
// changes) and its slot-count filter, the selected template, one shot per slot with a
// cursor to the next empty slot, the beautified shots, the stitched strip
// and its decoration layers, the backend result of the submitted strip, the
// upload and print flags, and the beauty settings shared (through the
// preference store) with the single-photo flow. One instance lives for the
// process; every change is followed by changed().
//
// Everything runs on the UI thread. Background results (beauty runs, the
// full-quality encode of a shot, an upload run) land only while the slot
// still holds the shot they were made for, or while their run is current;
// anything later is dropped.
class MultiGridProvider : public QObject, public StripRoad {
    Q_OBJECT
public:
    explicit MultiGridProvider(QObject* parent = nullptr);
    ~MultiGridProvider() override;

    // ---- templates and filter ----------------------------------------------

    const QList<MultiGridTemplate>& templates() const { return m_templates; }
    bool isLoading() const { return m_isLoading; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    std::optional<int> gridFilter() const { return m_gridFilter; }

    // Loads the style list once; later calls, and calls while a load runs,
    // do nothing. A failure keeps the cached list and sets errorMessage.
    QCoro::Task<> fetchTemplates() override;
    // Drops the cached list: it belongs to an event that is over. A load
    // under way does not land; it asks for the list again. Every holder
    // does it when the app's event bus says the event changed (a new access
    // code), before the session state goes on.
    void clearTemplates();
    void clearError();
    void setGridFilter(std::optional<int> slotCount);
    // The templates with at least one slot and no slot without a positive
    // width and height, of the filter's slot count when one is set, in list
    // order.
    QList<MultiGridTemplate> filteredTemplates() const;
    // Starts a strip on a template: empty shots, no strip, no error; the
    // template's three layer images are fetched into the image cache.
    void selectTemplate(const MultiGridTemplate& layout);

    // ---- shots ----------------------------------------------------------------

    const std::optional<MultiGridTemplate>& selectedTemplate() const { return m_selectedTemplate; }
    int shotCursor() const { return m_shotCursor; }
    // One entry per slot; an empty slot is none.
    QList<std::optional<MultiGridPhoto>> shots() const;
    int requiredShotCount() const;
    int filledShotCount() const;
    bool isComplete() const;

    // Puts a shot into the slot at the cursor and moves the cursor to the
    // first empty slot; nothing when every slot is filled. Returns the id of
    // the stored shot (see shotId).
    std::optional<quint64> addShot(const MultiGridPhoto& photo);
    // The id of the shot in a slot, or none for an empty slot or an index
    // outside the slots. A retake, a reset or a new strip puts a shot with
    // another id there.
    std::optional<quint64> shotId(int index) const;
    // Gives the shot in a slot its full-quality bytes, when the slot still
    // holds the shot with that id (a late encode of a retaken or reset shot
    // is dropped). Returns whether they were stored.
    bool setShotHdBytes(int index, const QByteArray& hdBytes, quint64 forShot);
    // Empties a filled slot for a retake; the cursor moves back to it unless
    // it is already on an earlier slot. The backend result belonged to the
    // old set of shots: its ids go, and a run under way ends.
    void clearShot(int index);

    // The colour filter the guest picked in the review ("original": none).
    // The strip is rendered with it; the uploaded photos stay unfiltered.
    QString selectedFilterId() const { return m_selectedFilterId; }
    void setSelectedFilterId(const QString& id);

    // Each filled shot's best available bytes in slot order (hd, else the
    // thumbnail); empty slots are skipped.
    QList<QByteArray> displayPhotos() const;
    // The photos that are stitched and uploaded: with beauty on, a shot's
    // beautified bytes where they exist; otherwise as displayPhotos.
    QList<QByteArray> finalPhotos() const;
    bool hasShotsAwaitingHd() const;
    bool needsBeautyPass() const;
    // Beautifies, one slot after the other, every shot without beautified
    // bytes (every shot when a setting changed since the last pass).
    QCoro::Task<> applyBeautyToShots();
    // Beautified JPEG per slot index; none where there is none yet.
    const QList<std::optional<QByteArray>>& beautified() const { return m_beautified; }

    // ---- results and session ------------------------------------------------

    std::optional<QByteArray> resultBytes() const { return m_resultBytes; }
    std::optional<QByteArray> stitchedBytes() const { return m_stitchedBytes; }
    std::optional<QList<StitchLayer>> decorationLayers() const { return m_decorationLayers; }
    std::optional<QString> resultId() const { return m_resultId; }
    std::optional<QString> drawId() const { return m_drawId; }
    std::optional<QString> qrCodeUrl() const { return m_qrCodeUrl; }
    bool isUploading() const { return m_isUploading; }
    std::optional<QString> uploadStatusText() const { return m_uploadStatusText; }
    bool isSubmittingPrint() const { return m_isSubmittingPrint; }
    bool printSent() const { return m_printSent; }
    bool synced() const { return m_synced; }
    std::optional<QString> printId() const { return m_printId; }

    // The strip as shown and printed (its PNG, and the JPEG that is
    // uploaded), the plain strip and its decorations; clears the print and
    // sync flags. The result ids and the QR address belong to the shots and
    // stay: the next run only uploads the new strip.
    void setStitchResult(const StitchedImage& preview, const QByteArray& plainBytes,
                         std::optional<QList<StitchLayer>> layers);
    // Only notifies; the stitch job calls it around its work.
    void setStitching(bool stitching);
    // The result screen's own flags; each notifies.
    void setSynced(bool synced);
    void setSubmittingPrint(bool submitting);
    void setPrintSent(bool sent);
    void setErrorMessage(std::optional<QString> message);

    // Ends the session: no template, no shots, no result, ids, texts,
    // filter or flags. Templates, the filter and the beauty settings stay; so do the
    // plain strip and its layers, which the next stitch replaces.
    void reset() override;
    // Restarts the shots of the selected template (nothing without one),
    // clearing what reset() clears except the template.
    void resetShots();

    // ---- upload and submission ---------------------------------------------

    // Uploads every final photo, submits them as one result (result id, draw
    // id, QR address), embeds the QR code where the template asks for it,
    // uploads the strip and submits it as the result's picture. One run at a
    // time; a run ends without effect once reset() or resetShots() happens.
    // A run that finds the result submitted (its ids belong to the shots)
    // resumes with the strip, with or without a QR address; a strip stitched
    // again while the strip stage runs is uploaded in its place.
    // True when this run reached the strip stage (whatever became of it),
    // when everything was already submitted or when a run is under way.
    QCoro::Task<bool> uploadAndSubmit();
    // Uploads final photo index while a run is under way; its key, or none.
    // Failures of the backend client pass through.
    QCoro::Task<std::optional<QString>> uploadShotAt(int index);
    // The booth's private temporary folder.
    static QString getTempDirPath();
    // Writes bytes to dir/name, replacing a file of that name; the path.
    // Throws std::runtime_error when the file cannot be written.
    static QString writeTempFile(const QString& dir, const QString& name, const QByteArray& bytes);
    // Queues the submitted result for the backend's cloud print queue.
    QCoro::Task<bool> submitPrintTask(int copies);

    // ---- beauty settings ----------------------------------------------------

    bool isBeautyEnabled() const { return m_beauty.isBeautyEnabled; }
    bool beautyChanged() const { return m_beautyChanged; }
    double smoothingIntensity() const { return m_beauty.smoothingIntensity; }
    double whiteningIntensity() const { return m_beauty.whiteningIntensity; }
    double faceSlimIntensity() const { return m_beauty.faceSlimIntensity; }
    double eyeEnlargeIntensity() const { return m_beauty.eyeEnlargeIntensity; }

    // Each stores the value as given, marks the settings changed, notifies
    // and saves it under its preference key.
    void setBeautyEnabled(bool enabled);
    void setSmoothingIntensity(double value);
    void setWhiteningIntensity(double value);
    void setFaceSlimIntensity(double value);
    void setEyeEnlargeIntensity(double value);
    // Reads the five keys, clamped to their ranges, and notifies; a failure
    // keeps the current values.
    void loadBeautyPrefs();

signals:
    void changed();

private:
    struct Shot {
        MultiGridPhoto photo;
        quint64 id = 0;
    };
    struct UploadRun;

    void clearSessionResult();
    // Drops the backend result of the shots and ends a run under way.
    void forgetResult();
    void resizeShots(qsizetype count);
    void growBeautified();
    void moveCursorToFirstEmpty();
    void preloadTemplateImages(const MultiGridTemplate& layout);
    void startBeautyRun(int index);
    // Beautified bytes for a slot, when it still holds that shot with those
    // bytes; whether they were stored.
    bool storeBeautified(int index, quint64 shot, const QByteArray& source, const QByteArray& result);
    // Stores a setting, marks the settings changed, notifies and saves it.
    void changeBeautyValue(double& field, double value, const QString& key);
    void reportSaveFailure(const QString& key);
    bool isCurrent(quint64 run) const { return m_isUploading && run == m_uploadRun; }
    void setUploadStage(const QString& text);
    // Starts a run: a fresh run token, the flags and the first stage text.
    quint64 beginRun();
    // Ends a current run with a value.
    bool endRun(bool value);
    // The photo stage of a run: the uploads and the result submit. True when
    // the result was submitted; nothing when the run stopped being current
    // or the provider went.
    QCoro::Task<std::optional<bool>> submitPhotos(quint64 run, QString dir);
    // The strip stage of a run: QR embedding, strip upload, style submit,
    // for the strip of that generation. Nothing when the run stopped being
    // current or the provider went.
    QCoro::Task<std::optional<bool>> finishStrip(quint64 run, QString dir, quint64 generation);
    // finishStrip again while the strip was stitched anew during it.
    QCoro::Task<std::optional<bool>> stripStage(quint64 run, QString dir);
    QCoro::Task<> embedQrCode(quint64 run);
    // Sets errorMessage for a strip that the backend has not accepted.
    void stripNotAccepted(const QString& reason);

    QList<MultiGridTemplate> m_templates;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    std::optional<MultiGridTemplate> m_selectedTemplate;
    int m_shotCursor = 0;
    QList<std::optional<Shot>> m_shots;
    std::optional<QByteArray> m_resultBytes;
    // The same strip as JPEG, the file the backend keeps.
    std::optional<QByteArray> m_resultJpeg;
    std::optional<QByteArray> m_stitchedBytes;
    std::optional<QList<StitchLayer>> m_decorationLayers;
    std::optional<QString> m_resultId;
    std::optional<QString> m_drawId;
    std::optional<QString> m_qrCodeUrl;
    bool m_isUploading = false;
    std::optional<QString> m_uploadStatusText;
    bool m_isSubmittingPrint = false;
    bool m_printSent = false;
    bool m_synced = false;
    std::optional<QString> m_printId;
    std::optional<int> m_gridFilter;
    // Smoothing starts at 5.0, as in the single-photo flow.
    BeautyPreferences m_beauty;
    bool m_beautyChanged = false;
    QList<std::optional<QByteArray>> m_beautified;
    QString m_selectedFilterId = QStringLiteral("original");
    // Raised by every setStitchResult: a strip stage that began on an older
    // strip uploads the new one.
    quint64 m_stripGeneration = 0;

    quint64 m_nextShotId = 1;
    // Raised by clearTemplates(); a template load that started under another
    // value is for the previous event.
    quint64 m_templateEvent = 0;
    // Raised by every run start, reset() and resetShots(); a run is current
    // while it matches.
    quint64 m_uploadRun = 0;
    // Raised by reset() and resetShots(): a late print submission is dropped.
    quint64 m_session = 0;
};
