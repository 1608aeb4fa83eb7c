#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include "api/update_info.h"
#include "app/beauty_preferences.h"
#include "app/json.h"
#include "imaging/lut_service.h"
#include "session/session_records.h"

// The result of re-encoding a filtered photo.
enum class FilteredEncodeOutcome {
    applied,  // photoBytes holds the new encoding
    stale,    // the session moved on; nothing changed
    failed,   // neither JPEG nor PNG could be made; photoBytes is unchanged
};

// The filtered photo could not be encoded, so the filter was taken back.
class PhotoEncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The booth's login state and the current guest's session: access code and
// authorisation record, device binding, beauty settings, the captured photo
// and its background encodes, the event's catalogue and the choices made
// from it, the generation state and the recent results.
//
// Background work (photo encodes, LUT bakes, beautification) carries the
// session counter it started under; a result whose counter no longer matches
// belongs to an earlier guest and is dropped.
//
// Lives on the UI thread for the whole process; every change ends with
// changed().
class WeddingProvider : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRecentResults = 50;
    static constexpr int kUpdateCheckDelayMs = 2000;
    static constexpr int kModelPreloadPauseMs = 200;
    static constexpr int kResourcePreloadPauseMs = 100;
    static constexpr int kFilteredJpegQuality = 90;

    explicit WeddingProvider(QObject* parent = nullptr);
    ~WeddingProvider() override;

    // ---- login state and beauty settings ------------------------------------

    // Restores the backend session and the stored login state; start-up
    // awaits it. Schedules the update check once, 2 s after it completes.
    QCoro::Task<> loadLoginState();
    // Loads the five beauty settings, clamped to their ranges.
    void loadBeautyPrefs();
    // Stores the settings as given and beautifies the current photo with them.
    QCoro::Task<> updateBeautySettings(bool isEnabled, double smoothing, double whitening,
                                       double faceSlim, double eyeEnlarge);
    // A different code starts from a clean session, an empty catalogue and
    // no strip templates (the event change is announced on the app's event
    // bus, right after the catalogue is emptied).
    QCoro::Task<> setLoginCode(QString code);
    // Stores the event's authorisation record under "auth_info_" + code and
    // keeps it. Fails with PreferenceWriteError, changing nothing, when the
    // record cannot be written.
    QCoro::Task<> setAuthInfo(QString code, Json authInfo);
    // Notifies without changing anything.
    void refresh();
    // Forgets the last failure's text without a notification (a screen about
    // to start over shows its own state meanwhile).
    void clearErrorMessage() { m_errorMessage.reset(); }

    // The width the confirm screen decodes its preview at.
    int previewDecodeWidth() const;
    static int previewDecodeWidth(std::optional<int> photoWidth, int qualityLevel);

    // ---- photo session ------------------------------------------------------

    void setCapturedPhoto(QByteArray photo, QByteArray thumbnail, QImage image, int width);
    void applyEncodedPhoto(QByteArray bytes, int token);
    void clearPhotos();
    void resetSession();
    void setOfflineMode(bool offline);
    // Bakes the filter (and the curve table when applyCurves is set) into the
    // photo. The bake starts from the unfiltered photo (see
    // applyUnfilteredPhoto), never from an earlier bake, so confirming twice
    // filters once. Completes once photoBytes holds the filtered encoding, or
    // the session moved on. Throws when the photo cannot be filtered or
    // encoded; the photo shown and printed then stays as it was.
    QCoro::Task<> applyLutFilter(LutEntryPtr lut, bool applyCurves);
    // Makes the unfiltered photo the photo: the beautified one when beauty is
    // on and a beautified photo was made in this session, else the capture as
    // it arrived. Confirming without a filter uses it.
    QCoro::Task<> applyUnfilteredPhoto();
    // Whether the beautified photo is what the guest sees and confirms.
    bool usesBeautifiedPhoto() const;
    // JPEG in a worker, PNG on this thread when that fails.
    QCoro::Task<FilteredEncodeOutcome> encodeFilteredPhoto(QImage image, int token);
    // The worker's entry: {"width", "height", "bytes" (RGBA)} to a JPEG of
    // quality 90; nothing on any failure.
    static std::optional<QByteArray> encodeRgbaToJpeg(const QVariantMap& message);
    void setStitchedResult(QByteArray bytes);
    void addRecentResult(Json record);
    // A history item as a record of its own. Throws RecordFormatError when
    // the item is not a map.
    static Json copyRecord(const Json& item);
    // Whether a history record is one the booth made itself from a local
    // file ("isLocal" true); backend items never are.
    static bool isLocalRecord(const Json& record);
    // Asks for the next page of printable results (with refresh: the first
    // page again, replacing the list). The booth's own local records stay at
    // the head, and a backend item with the same "resultId" is left out. A
    // call while a page loads is dropped; a failure keeps the list and writes
    // errorMessage.
    QCoro::Task<> loadPrintableHistory(bool refresh = false);
    QCoro::Task<> cancelGeneration();

    // ---- AI generation ----------------------------------------------------------

    // Sends the captured photo for the selected style and keeps the upload
    // id. True when an id is kept. An answer that arrives after the session
    // moved on changes nothing and gives false.
    QCoro::Task<bool> uploadCapturedPhoto();
    // Renders the uploaded photo in the selected style and model, waits for
    // the result, composites it into the style's frame and files it; the
    // composite's upload runs on in the background. True at once offline.
    // A failure leaves its text in errorMessage. A generation whose session
    // ended meanwhile writes nothing more and gives false.
    QCoro::Task<bool> generateAiPhoto();
    // Asks for the render status at most 30 times (after 1 s, then every
    // 2 s) until it is final; the answer, or a failure envelope made here
    // (cancelled, timed out). The whole wait ends after waitLimitMs, an
    // answer in flight then dropped: the request core's time-out text.
    QCoro::Task<Json> pollGenerationResult(int gender, QString styleId, QString targetResultId,
                                           QString uploadImageId, int waitLimitMs = kRenderWaitMs);
    // Adds the current composite to the recent results.
    void recordGenerationResult();
    // Uploads the composite (its JPEG: the upload takes "original.jpg" as
    // "image/jpeg") and registers it with the render result; sets
    // isMergeDone on success while the session and result are still the ones
    // it started with. Never fails; the temporary file is always removed.
    QCoro::Task<> backgroundUploadStitched(QByteArray jpeg, qint64 styleId, QString resultId);

    // The render's whole wait, from the submit of the job.
    static constexpr int kRenderWaitMs = 3 * 60 * 1000;
    static constexpr int kMaxPollAttempts = 30;
    static constexpr int kFirstPollDelayMs = 1000;
    static constexpr int kPollDelayMs = 2000;

    // ---- catalogue and device binding ---------------------------------------

    QCoro::Task<> fetchStyles();
    // A call made while a list loads is remembered (the latest wins) and
    // served when that load ends, so the category a guest chose last is the
    // one whose list and code the session ends up with.
    QCoro::Task<> fetchModels(int gender);
    void setSelectedStyle(Json style);
    void setSelectedModel(Json model);
    // The styles a guest may pick now: one-photo styles only while offline.
    QList<Json> availableStyles() const;
    QCoro::Task<> preloadAll();
    QCoro::Task<> preloadResources();
    QCoro::Task<bool> bindDevice(QString accountName, QString password);
    // "support_qr." + the address's extension (1 to 9 letters or digits,
    // else "jpg").
    static QString supportQrFileName(const QString& address);

    // ---- state ----------------------------------------------------------------

    QString loginCode() const { return m_loginCode; }
    const std::optional<Json>& authInfo() const { return m_authInfo; }
    bool isDeviceBound() const { return m_isDeviceBound; }
    std::optional<QString> supportQrPath() const { return m_supportQrPath; }
    int previewQualityLevel() const { return m_previewQualityLevel; }
    bool isBeautyEnabled() const { return m_beauty.isBeautyEnabled; }
    double smoothingIntensity() const { return m_beauty.smoothingIntensity; }
    double whiteningIntensity() const { return m_beauty.whiteningIntensity; }
    double faceSlimIntensity() const { return m_beauty.faceSlimIntensity; }
    double eyeEnlargeIntensity() const { return m_beauty.eyeEnlargeIntensity; }
    const std::optional<QByteArray>& beautifiedBytes() const { return m_beautifiedBytes; }

    int sessionCounter() const { return m_sessionCounter; }
    const std::optional<QByteArray>& photoBytes() const { return m_photoBytes; }
    // The capture's encoding as it arrived (zero-length until it does), and
    // its picture: neither beautified nor filtered. Beauty passes and bakes
    // start from them.
    const std::optional<QByteArray>& captureBytes() const { return m_captureBytes; }
    const QImage& captureImage() const { return m_captureImage; }
    const std::optional<QByteArray>& thumbnailBytes() const { return m_thumbnailBytes; }
    // Null when there is none.
    const QImage& displayImage() const { return m_displayImage; }
    std::optional<int> photoWidth() const { return m_photoWidth; }
    bool applyCurves() const { return m_applyCurves; }
    bool isOfflineMode() const { return m_isOfflineMode; }
    const std::optional<QByteArray>& stitchedBytes() const { return m_stitchedBytes; }
    bool isMergeDone() const { return m_isMergeDone; }
    const QList<Json>& recentResults() const { return m_recentResults; }

    int selectedGender() const { return m_selectedGender; }
    const std::optional<Json>& selectedStyle() const { return m_selectedStyle; }
    const std::optional<Json>& selectedModel() const { return m_selectedModel; }
    const QList<Json>& styles() const { return m_styles; }
    const QList<Json>& models() const { return m_models; }
    // The cached model list of a category, or none when it was never stored.
    std::optional<QList<Json>> modelsByGender(int gender) const;
    // The cached categories in the order they were first stored.
    QList<int> cachedGenders() const;
    bool isLoadingStyles() const { return m_isLoadingStyles; }
    bool isLoadingModels() const { return m_isLoadingModels; }

    std::optional<QString> uploadImageId() const { return m_uploadImageId; }
    bool isGenerating() const { return m_isGenerating; }
    std::optional<QString> generationStep() const { return m_generationStep; }
    std::optional<QString> aiImageUrl() const { return m_aiImageUrl; }
    std::optional<QString> qrcodeUrl() const { return m_qrcodeUrl; }
    std::optional<QString> resultId() const { return m_resultId; }
    std::optional<QString> drawId() const { return m_drawId; }
    bool isCancelled() const { return m_isCancelled; }
    bool isLoadingHistory() const { return m_isLoadingHistory; }
    QString historyCursor() const { return m_historyCursor; }
    bool hasMoreHistory() const { return m_hasMoreHistory; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }

    // Replace the encoders of encodeFilteredPhoto (tests); empty functions
    // restore the real ones.
    using JpegEncoder = std::function<std::optional<QByteArray>(const QVariantMap&)>;
    using PngEncoder = std::function<QByteArray(const QImage&)>;
    static void setEncodersForTests(JpegEncoder jpeg, PngEncoder png);

signals:
    void changed();
    // The update check has started asking the backend.
    void updateCheckStarted();
    // The backend has a newer build; the shell announces it (at most once per
    // run). Nobody listening drops it.
    void updateAvailable(const UpdateInfo& info);

private:
    friend struct WeddingProviderTestAccess;

    QCoro::Task<> checkForUpdate();
    // The steps of generateAiPhoto after its start; none when the session
    // moved on (nothing is written then).
    QCoro::Task<std::optional<bool>> runGeneration(int token);
    bool isStale(int token) const { return token != m_sessionCounter; }
    void storeModels(int gender, QList<Json> list);
    void saveSecret(const QString& key, const QString& value);
    // Puts back the picture of a bake whose encoding failed.
    void restoreDisplayImage(const QImage& baked, const QImage& before);

    QString m_loginCode;
    std::optional<Json> m_authInfo;
    bool m_isDeviceBound = false;
    std::optional<QString> m_supportQrPath;
    int m_previewQualityLevel = 3;
    bool m_updateCheckScheduled = false;
    BeautyPreferences m_beauty;
    std::optional<QByteArray> m_beautifiedBytes;
    // Which updateBeautySettings call is the latest; an older one's result
    // is dropped.
    int m_beautyRequest = 0;

    int m_sessionCounter = 0;
    std::optional<QByteArray> m_photoBytes;
    std::optional<QByteArray> m_captureBytes;
    QImage m_captureImage;
    std::optional<QByteArray> m_thumbnailBytes;
    QImage m_displayImage;
    std::optional<int> m_photoWidth;
    bool m_applyCurves = false;
    bool m_isOfflineMode = false;
    std::optional<QByteArray> m_stitchedBytes;
    bool m_isMergeDone = false;
    QList<Json> m_recentResults;

    int m_selectedGender = toInt(kDefaultGenderCode);
    std::optional<Json> m_selectedStyle;
    std::optional<Json> m_selectedModel;
    QList<Json> m_styles;
    QList<Json> m_models;
    QList<std::pair<int, QList<Json>>> m_modelsByGender;
    bool m_isLoadingStyles = false;
    bool m_isLoadingModels = false;
    // The category asked for while a model list loaded; served when it ends.
    std::optional<int> m_pendingGender;

    std::optional<QString> m_uploadImageId;
    // Which generateAiPhoto call is the latest; only it clears the flags.
    int m_generationRun = 0;
    bool m_isGenerating = false;
    std::optional<QString> m_generationStep;
    std::optional<QString> m_aiImageUrl;
    std::optional<QString> m_qrcodeUrl;
    std::optional<QString> m_resultId;
    std::optional<QString> m_drawId;
    bool m_isCancelled = false;
    bool m_isLoadingHistory = false;
    QString m_historyCursor;
    bool m_hasMoreHistory = true;
    std::optional<QString> m_errorMessage;
};
