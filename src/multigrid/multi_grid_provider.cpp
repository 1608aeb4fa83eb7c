/*
 * Implements the strip session as a set of small state changes around one list of slots. Choosing
 * a template sizes the slots, each shot lands at the cursor, and background coroutines later add
 * full-quality and beautified bytes to it. These coroutines carry a token (shot id, template
 * event, run or session number) taken before they suspend and compare it on return, so results for
 * replaced state are dropped. Stitching reads the photos in slot order and hands the strip back
 * through setStitchResult. Public setters change the fields first and emit changed() last, so
 * listeners see a finished state.
 */
#include "multigrid/multi_grid_provider.h"

#include <algorithm>
#include <exception>

#include <QMetaObject>
#include <QPointer>

#include "api/api_service.h"
#include "api/json_values.h"
#include "app/event_buses.h"
#include "app/json_text.h"
#include "app/log_service.h"
#include "app/network_image_cache.h"
#include "app/preference_store.h"
#include "imaging/beauty_service.h"
#include "multigrid/strip_answers.h"

namespace {

const QString kTag = QStringLiteral("[MultiGridProvider] ");

void say(const QString& text) { debugPrint(kTag + text); }

// Up to 12 significant digits without trailing zeros, so a slot width of 120.0 is logged as 120
// and 33.5 as 33.5.
QString num(double value) { return QString::number(value, 'g', 12); }

}  // namespace

MultiGridProvider::MultiGridProvider(QObject* parent) : QObject(parent) {
    // Another event's guests must never pick this event's frames.
    connect(&AppEventBus::instance(), &AppEventBus::eventChanged, this,
            &MultiGridProvider::clearTemplates);
    // Queued, so the preferences are read once the event loop runs, after the constructor has
    // returned. The changed() that follows can then reach listeners connected in between. With
    // this as context, Qt drops the call if the provider is destroyed first.
    QMetaObject::invokeMethod(this, [this] { loadBeautyPrefs(); }, Qt::QueuedConnection);
}

MultiGridProvider::~MultiGridProvider() = default;

// ---- templates and filter ----------------------------------------------------

QCoro::Task<> MultiGridProvider::fetchTemplates() {
    // The flag is set before the first suspension, so a second call during a load returns here. An
    // answer with no templates leaves the list empty, and the next call therefore asks again.
    if (!m_templates.isEmpty() || m_isLoading) {
        say(QStringLiteral("fetchTemplates: Data already exists, skipping fetch."));
        co_return;
    }
    // The provider may be destroyed while the request is pending. After each co_await this pointer
    // is tested before any member is touched.
    QPointer<MultiGridProvider> self(this);
    m_isLoading = true;
    m_errorMessage.reset();
    emit changed();

    std::optional<QList<MultiGridTemplate>> loaded;
    std::optional<QString> failure;
    // A load that ends after the event changed holds the previous event's
    // list: it is dropped and the new event's list is asked for.
    for (quint64 event = m_templateEvent;; event = m_templateEvent) {
        // Both results are cleared for each round, so neither a list nor an error from the
        // previous event survives into the next one.
        loaded.reset();
        failure.reset();
        try {
            const Json answer = co_await ApiService::instance().getAllProductStyles();
            if (JsonValues::isCodeZero(answer)) {
                loaded = StripAnswers::templatesFrom(answer);
            } else {
                failure = StripAnswers::envelopeMessage(answer, QStringLiteral("获取模板列表失败"));
            }
        } catch (...) {
            failure = ApiService::describeError(std::current_exception());
        }
        if (!self) co_return;
        // With m_templateEvent at 3 when the request starts and clearTemplates() called meanwhile,
        // 3 meets 4 here and the loop asks again, now with 4. m_isLoading stays true over all
        // rounds.
        if (event == m_templateEvent) break;
        say(QStringLiteral("fetchTemplates: the event changed during the load, loading again."));
    }
    if (loaded) {
        m_templates = *loaded;
        say(QStringLiteral("fetchTemplates: Successfully parsed ") + QString::number(m_templates.size()) +
            QStringLiteral(" templates"));
    }
    if (failure) m_errorMessage = failure;
    m_isLoading = false;
    emit changed();
}

void MultiGridProvider::clearTemplates() {
    // Raised before the empty check on purpose: during a first load the list is still empty, and
    // the load can only notice the change through this counter.
    ++m_templateEvent;
    if (m_templates.isEmpty()) return;
    m_templates.clear();
    say(QStringLiteral("clearTemplates: the templates of the previous event were dropped."));
    emit changed();
}

void MultiGridProvider::clearError() {
    m_errorMessage.reset();
    emit changed();
}

void MultiGridProvider::setGridFilter(std::optional<int> slotCount) {
    if (slotCount == m_gridFilter) return;
    m_gridFilter = slotCount;
    emit changed();
}

QList<MultiGridTemplate> MultiGridProvider::filteredTemplates() const {
    QList<MultiGridTemplate> shown;
    for (const MultiGridTemplate& t : m_templates) {
        // Needed as its own test, because all_of is true for an empty list and would let a
        // template without slots through.
        if (t.gridList.isEmpty()) continue;
        // A slot without a positive size cannot be shot or stitched.
        const bool usable = std::all_of(t.gridList.cbegin(), t.gridList.cend(),
                                        [](const TemplateSlot& slot) { return slot.width > 0 && slot.height > 0; });
        if (!usable) continue;
        // With a filter of 4, a template of three slots is skipped; without a filter any slot
        // count passes.
        if (m_gridFilter && t.gridList.size() != *m_gridFilter) continue;
        shown.append(t);
    }
    return shown;
}

// Replaces the slots before the results are dropped and notifies once at the end. forgetResult()
// also ends an upload still running for the previous strip, which would otherwise go on with the
// new template's shots.
void MultiGridProvider::selectTemplate(const MultiGridTemplate& layout) {
    m_selectedTemplate = layout;
    m_shotCursor = 0;
    resizeShots(layout.gridList.size());
    m_resultBytes.reset();
    m_resultJpeg.reset();
    m_stitchedBytes.reset();
    m_errorMessage.reset();
    m_selectedFilterId = QStringLiteral("original");
    forgetResult();

    say(QStringLiteral("✅ selectTemplate: ID=") + QString::number(layout.styleId) + QStringLiteral(", Name=\"") +
        layout.name + QLatin1Char('"'));
    preloadTemplateImages(layout);
    auto text = [](const std::optional<QString>& v) { return v.value_or(QStringLiteral("null")); };
    say(QStringLiteral("  - backImageUrl: ") + text(layout.backImageUrl));
    say(QStringLiteral("  - styleImageUrl: ") + text(layout.styleImageUrl));
    say(QStringLiteral("  - styleBackImageUrl: ") + text(layout.styleBackImageUrl));
    say(QStringLiteral("  - exampleImageUrl: ") + text(layout.exampleImageUrl));
    say(QStringLiteral("  - previewUrl (Picker 看到的图): ") + text(layout.previewUrl()));
    say(QStringLiteral("  - gridList: ") + QString::number(layout.gridList.size()) + QStringLiteral(" slots"));
    for (qsizetype i = 0; i < layout.gridList.size(); ++i) {
        const TemplateSlot& s = layout.gridList[i];
        say(QStringLiteral("  - slot[%1]: x=%2, y=%3, w=%4, h=%5")
                .arg(i)
                .arg(num(s.x), num(s.y), num(s.width), num(s.height)));
    }
    emit changed();
}

void MultiGridProvider::preloadTemplateImages(const MultiGridTemplate& layout) {
    // The list holds copies of the three optional addresses. Absent or empty ones are skipped, and
    // the remaining downloads run side by side because nothing here awaits them.
    for (const std::optional<QString>& url : {layout.backImageUrl, layout.styleImageUrl, layout.styleBackImageUrl}) {
        if (!url || url->isEmpty()) continue;
        say(QStringLiteral("正在预加载资源: ") + *url);
        // Only values inside: the fetch may outlive the provider.
        [](QString address) -> QCoro::Task<> {
            // The address is a parameter, not a capture: parameters live in the coroutine frame,
            // while the closure object is gone once the call statement ends. Failures are only
            // logged, since nobody waits for this task.
            try {
                co_await NetworkImageCache::instance().getSingleFile(address);
            } catch (const std::exception& e) {
                debugPrint(kTag + QStringLiteral("资源预加载失败 (") + address + QStringLiteral("): ") +
                           QString::fromUtf8(e.what()));
            }
        }(*url);
    }
}

// ---- shots --------------------------------------------------------------------

QList<std::optional<MultiGridPhoto>> MultiGridProvider::shots() const {
    QList<std::optional<MultiGridPhoto>> list;
    list.reserve(m_shots.size());
    for (const std::optional<Shot>& shot : m_shots) {
        // Copies the photo without its id; a caller that wants to change the shot later has to
        // fetch the id through shotId().
        list.append(shot ? std::optional<MultiGridPhoto>(shot->photo) : std::nullopt);
    }
    return list;
}

int MultiGridProvider::requiredShotCount() const {
    return m_selectedTemplate ? int(m_selectedTemplate->gridList.size()) : 0;
}

int MultiGridProvider::filledShotCount() const {
    int filled = 0;
    for (const std::optional<Shot>& shot : m_shots) filled += shot ? 1 : 0;
    return filled;
}

bool MultiGridProvider::isComplete() const {
    // The first test keeps a session without a template, where zero of zero slots are filled, from
    // counting as complete.
    return requiredShotCount() > 0 && filledShotCount() >= requiredShotCount();
}

void MultiGridProvider::resizeShots(qsizetype count) {
    // Fresh lists of empty entries, so nothing of the old shots is carried over. Both lists share
    // the slot index and are replaced together.
    m_shots = QList<std::optional<Shot>>(count);
    m_beautified = QList<std::optional<QByteArray>>(count);
}

void MultiGridProvider::growBeautified() {
    // Only ever lengthens the list, keeping what is stored; writers call it before they index
    // m_beautified by slot.
    if (m_beautified.size() < m_shots.size()) m_beautified.resize(m_shots.size());
}

void MultiGridProvider::moveCursorToFirstEmpty() {
    // Starts one past the last slot, the value that makes addShot() refuse when no gap is found.
    // With slots 0 and 2 of three filled, the loop stops at 1.
    m_shotCursor = requiredShotCount();
    for (qsizetype i = 0; i < m_shots.size(); ++i) {
        if (!m_shots[i]) {
            m_shotCursor = int(i);
            break;
        }
    }
}

std::optional<quint64> MultiGridProvider::addShot(const MultiGridPhoto& photo) {
    if (m_shotCursor >= requiredShotCount() || m_shotCursor >= m_shots.size()) return std::nullopt;
    const int index = m_shotCursor;
    // The counter is not set back by a reset, so an id held by a late background result cannot
    // match a shot of a later session.
    const quint64 id = m_nextShotId++;
    m_shots[index] = Shot{photo, id};
    // A shot that so far has only a thumbnail waits: setShotHdBytes() starts its run when the
    // full-quality bytes arrive.
    if (m_beauty.isBeautyEnabled && !photo.hdBytes.isEmpty()) startBeautyRun(index);
    moveCursorToFirstEmpty();
    emit changed();
    return id;
}

std::optional<quint64> MultiGridProvider::shotId(int index) const {
    if (index < 0 || index >= m_shots.size() || !m_shots[index]) return std::nullopt;
    return m_shots[index]->id;
}

bool MultiGridProvider::setShotHdBytes(int index, const QByteArray& hdBytes, quint64 forShot) {
    // An empty slot or an index outside the list gives no id, which differs from every number, so
    // this one comparison also covers the bounds for the next line.
    if (shotId(index) != forShot) return false;
    m_shots[index]->photo.hdBytes = hdBytes;
    if (m_beauty.isBeautyEnabled) startBeautyRun(index);
    emit changed();
    return true;
}

void MultiGridProvider::clearShot(int index) {
    if (!shotId(index)) return;
    m_shots[index].reset();
    if (index < m_beautified.size()) m_beautified[index].reset();
    // With four of four filled the cursor is 4; clearing slot 1 moves it to 1, and clearing slot 3
    // afterwards leaves it there, so the first gap is filled first.
    if (m_shotCursor >= index) m_shotCursor = index;
    forgetResult();
    emit changed();
}

void MultiGridProvider::setSelectedFilterId(const QString& id) {
    // An empty id is stored as "original", so both spellings of no filter compare equal and cause
    // no needless notification.
    const QString chosen = id.isEmpty() ? QStringLiteral("original") : id;
    if (chosen == m_selectedFilterId) return;
    m_selectedFilterId = chosen;
    emit changed();
}

void MultiGridProvider::forgetResult() {
    // A suspended run tests both the flag and its token in isCurrent(), and stops at its next
    // check. The strip bytes and the error message are left alone here, and the caller sends the
    // notification.
    if (m_isUploading) ++m_uploadRun;
    m_isUploading = false;
    m_uploadStatusText.reset();
    m_resultId.reset();
    m_drawId.reset();
    m_qrCodeUrl.reset();
    m_synced = false;
    m_printSent = false;
    m_printId.reset();
}

QList<QByteArray> MultiGridProvider::displayPhotos() const {
    QList<QByteArray> photos;
    for (const std::optional<Shot>& shot : m_shots) {
        // Skipping gaps shifts positions: with slots 0 and 2 filled, photo 1 of the returned list
        // is the shot of slot 2.
        if (!shot) continue;
        photos.append(shot->photo.hdBytes.isEmpty() ? shot->photo.thumbnailBytes : shot->photo.hdBytes);
    }
    return photos;
}

QList<QByteArray> MultiGridProvider::finalPhotos() const {
    if (!m_beauty.isBeautyEnabled) return displayPhotos();
    QList<QByteArray> photos;
    for (qsizetype j = 0; j < m_shots.size(); ++j) {
        const std::optional<Shot>& shot = m_shots[j];
        if (!shot) continue;
        // Beautified bytes that are present but empty fall back to the shot's own bytes, so a
        // photo is not lost from the strip.
        if (j < m_beautified.size() && m_beautified[j] && !m_beautified[j]->isEmpty()) {
            photos.append(*m_beautified[j]);
        } else {
            photos.append(shot->photo.hdBytes.isEmpty() ? shot->photo.thumbnailBytes : shot->photo.hdBytes);
        }
    }
    return photos;
}

bool MultiGridProvider::hasShotsAwaitingHd() const {
    for (const std::optional<Shot>& shot : m_shots) {
        if (shot && shot->photo.hdBytes.isEmpty()) return true;
    }
    return false;
}

bool MultiGridProvider::needsBeautyPass() const {
    if (!m_beauty.isBeautyEnabled) return false;
    if (m_beautyChanged) return true;
    for (qsizetype j = 0; j < m_shots.size(); ++j) {
        // Tests for a missing entry, not for empty bytes: an entry stored as empty counts as done
        // and is not processed again until a setting changes.
        if (m_shots[j] && (j >= m_beautified.size() || !m_beautified[j])) return true;
    }
    return false;
}

bool MultiGridProvider::storeBeautified(int index, quint64 shot, const QByteArray& source,
                                        const QByteArray& result) {
    // The id alone is not enough, since the same shot can receive new full-quality bytes while a
    // run works on the old ones. Comparing the source drops that older result.
    if (shotId(index) != shot || m_shots[index]->photo.hdBytes != source) return false;
    growBeautified();
    m_beautified[index] = result;
    emit changed();
    return true;
}

// The slot must be filled; both callers have just written it. Everything the coroutine needs is
// passed by value, so a later retake or settings change cannot alter its input, and
// storeBeautified() decides at the end whether the result still fits.
void MultiGridProvider::startBeautyRun(int index) {
    growBeautified();
    const quint64 shot = m_shots[index]->id;
    const QByteArray source = m_shots[index]->photo.hdBytes;
    const BeautyPreferences settings = m_beauty;
    [](QPointer<MultiGridProvider> self, int index, quint64 shot, QByteArray source,
       BeautyPreferences s) -> QCoro::Task<> {
        const QByteArray result =
            co_await BeautyService::processImage(source, s.isBeautyEnabled, s.isBeautyEnabled, s.eyeEnlargeIntensity,
                                                 s.faceSlimIntensity, s.smoothingIntensity, s.whiteningIntensity);
        if (self) self->storeBeautified(index, shot, source, result);
    }(QPointer<MultiGridProvider>(this), index, shot, source, settings);
}

QCoro::Task<> MultiGridProvider::applyBeautyToShots() {
    if (!m_beauty.isBeautyEnabled) co_return;
    QPointer<MultiGridProvider> self(this);
    const bool changedSettings = m_beautyChanged;
    // Lowered before the first suspension, so a setting changed during this pass raises it again
    // and needsBeautyPass() asks for another one.
    m_beautyChanged = false;
    growBeautified();

    // The size is read anew on each turn because a reset during the wait can shorten or empty the
    // list. Settings are also taken per slot, so a change midway applies to the slots still to
    // come.
    for (int j = 0; j < m_shots.size(); ++j) {
        if (!m_shots[j]) continue;
        if (j < m_beautified.size() && m_beautified[j] && !changedSettings) continue;
        const quint64 shot = m_shots[j]->id;
        const QByteArray source = m_shots[j]->photo.hdBytes;
        const BeautyPreferences s = m_beauty;
        std::optional<QString> failure;
        QByteArray result;
        try {
            result = co_await BeautyService::processImage(source, s.isBeautyEnabled, s.isBeautyEnabled,
                                                          s.eyeEnlargeIntensity, s.faceSlimIntensity,
                                                          s.smoothingIntensity, s.whiteningIntensity);
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!self) co_return;
        if (failure) {
            say(QStringLiteral("Image process failed for slot ") + QString::number(j) + QStringLiteral(": ") +
                *failure);
            // One failed slot does not stop the pass; the remaining slots are still processed.
            continue;
        }
        storeBeautified(j, shot, source, result);
    }
}

// ---- results and session --------------------------------------------------------

void MultiGridProvider::setStitchResult(const StitchedImage& preview, const QByteArray& plainBytes,
                                        std::optional<QList<StitchLayer>> layers) {
    m_resultBytes = preview.png;
    m_resultJpeg = preview.jpeg;
    m_stitchedBytes = plainBytes;
    m_decorationLayers = std::move(layers);
    // An upload in its strip stage compares this number and goes another round for the new strip,
    // while the lowered m_synced lets a later uploadAndSubmit() send it when no run is under way.
    ++m_stripGeneration;
    m_printSent = false;
    m_synced = false;
    emit changed();
}

void MultiGridProvider::setStitching(bool stitching) {
    Q_UNUSED(stitching);
    emit changed();
}

void MultiGridProvider::setSynced(bool synced) {
    m_synced = synced;
    emit changed();
}

void MultiGridProvider::setSubmittingPrint(bool submitting) {
    m_isSubmittingPrint = submitting;
    emit changed();
}

void MultiGridProvider::setPrintSent(bool sent) {
    m_printSent = sent;
    emit changed();
}

void MultiGridProvider::setErrorMessage(std::optional<QString> message) {
    m_errorMessage = std::move(message);
    emit changed();
}

void MultiGridProvider::clearSessionResult() {
    // Both counters rise even when nothing is running: one invalidates upload runs, the other a
    // print submission still waiting for its answer. No signal is sent here, as the callers still
    // have slots to clear.
    ++m_uploadRun;
    ++m_session;
    m_shotCursor = 0;
    m_resultBytes.reset();
    m_resultJpeg.reset();
    m_resultId.reset();
    m_drawId.reset();
    m_qrCodeUrl.reset();
    m_isUploading = false;
    m_uploadStatusText.reset();
    m_isSubmittingPrint = false;
    m_printSent = false;
    m_synced = false;
    m_printId.reset();
    m_errorMessage.reset();
    m_selectedFilterId = QStringLiteral("original");
}

void MultiGridProvider::reset() {
    clearSessionResult();
    m_selectedTemplate.reset();
    // With neither template nor slots, requiredShotCount() is 0 and addShot() refuses until a
    // template is selected.
    m_shots.clear();
    m_beautified.clear();
    emit changed();
}

void MultiGridProvider::resetShots() {
    if (!m_selectedTemplate) return;
    clearSessionResult();
    resizeShots(m_selectedTemplate->gridList.size());
    emit changed();
}

// ---- beauty settings ---------------------------------------------------------------

void MultiGridProvider::changeBeautyValue(double& field, double value, const QString& key) {
    field = value;
    m_beautyChanged = true;
    emit changed();
    // Saved after the value is in force, so a preference file that cannot be written costs only
    // the persistence: the session keeps the new value and the failure is logged.
    if (!PreferenceStore::instance().setDouble(key, value)) reportSaveFailure(key);
}

void MultiGridProvider::reportSaveFailure(const QString& key) {
    say(QStringLiteral("Failed to save ") + key + QStringLiteral(": the preference file could not be written"));
}

void MultiGridProvider::setBeautyEnabled(bool enabled) {
    m_beauty.isBeautyEnabled = enabled;
    m_beautyChanged = true;
    emit changed();
    if (!PreferenceStore::instance().setBool(QStringLiteral("isBeautyEnabled"), enabled))
        reportSaveFailure(QStringLiteral("isBeautyEnabled"));
}

void MultiGridProvider::setSmoothingIntensity(double value) {
    changeBeautyValue(m_beauty.smoothingIntensity, value, QStringLiteral("smoothingIntensity"));
}

void MultiGridProvider::setWhiteningIntensity(double value) {
    changeBeautyValue(m_beauty.whiteningIntensity, value, QStringLiteral("whiteningIntensity"));
}

void MultiGridProvider::setFaceSlimIntensity(double value) {
    changeBeautyValue(m_beauty.faceSlimIntensity, value, QStringLiteral("faceSlimIntensity"));
}

void MultiGridProvider::setEyeEnlargeIntensity(double value) {
    changeBeautyValue(m_beauty.eyeEnlargeIntensity, value, QStringLiteral("eyeEnlargeIntensity"));
}

void MultiGridProvider::loadBeautyPrefs() {
    // Into a copy: a value of another type must not leave half the settings read.
    BeautyPreferences loaded = m_beauty;
    try {
        loaded.load(PreferenceStore::instance());
    } catch (const std::exception& e) {
        say(QStringLiteral("Failed to load beauty prefs: ") + QString::fromUtf8(e.what()));
        return;
    }
    // Reached only when the whole load succeeded. m_beautyChanged is left as it is, so loading by
    // itself does not force finished shots through another pass.
    m_beauty = loaded;
    emit changed();
}
