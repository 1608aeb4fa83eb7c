// WeddingProvider: construction, the login state, the beauty settings and
// the update check. The photo session and the catalogue have files of their own.
#include "session/wedding_provider.h"

#include <exception>

#include <QMetaObject>
#include <QPointer>

#include "api/api_service.h"
#include "app/clock.h"
#include "app/event_buses.h"
#include "app/log_service.h"
#include "app/preference_store.h"
#include "imaging/beauty_service.h"

namespace {

// A value of another type counts as absent, so a damaged store never stops
// the booth from starting.
template <typename T, typename Read>
std::optional<T> readOrAbsent(const QString& key, Read read) {
    // Only a type mismatch is turned into an absent value, and other exceptions still reach the
    // caller. The callers mostly add value_or(), so a damaged entry ends up as the same default as
    // a missing one.
    try {
        return read(key);
    } catch (const PreferenceTypeError& e) {
        debugPrint(QStringLiteral("[WeddingProvider] ignoring stored ") + key +
                   QStringLiteral(": ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

QString exceptionText(std::exception_ptr error) { return ApiService::errorText(error); }

}  // namespace

// The queued call lets the creator connect to changed() before the loaded settings announce
// themselves. Qt drops the call if the provider is destroyed first.
WeddingProvider::WeddingProvider(QObject* parent) : QObject(parent) {
    // Started, not awaited: runs once the constructor has returned.
    QMetaObject::invokeMethod(
        this, [this] { loadBeautyPrefs(); }, Qt::QueuedConnection);
}

WeddingProvider::~WeddingProvider() = default;

QCoro::Task<> WeddingProvider::loadLoginState() {
    QPointer<WeddingProvider> self(this);
    try {
        co_await ApiService::instance().init();
    } catch (...) {
        // The stored login is still worth restoring without a backend session.
        debugPrint(QStringLiteral("[WeddingProvider] Failed to restore the backend session: ") +
                   exceptionText(std::current_exception()));
    }
    // Placed after the try block so that it covers both outcomes of the wait, before any member is
    // written.
    if (!self) co_return;

    PreferenceStore& secrets = PreferenceStore::secrets();
    PreferenceStore& prefs = PreferenceStore::instance();
    m_loginCode = readOrAbsent<QString>(QStringLiteral("loginCode"), [&](const QString& k) {
                      return secrets.getString(k);
                  }).value_or(QString());
    // Cleared first, so that the record of an earlier login does not survive when the current code
    // has none stored or an unreadable one.
    m_authInfo.reset();
    if (!m_loginCode.isEmpty()) {
        // Each login code has its own record: code "A1" reads "auth_info_A1", the same key that
        // setAuthInfo() writes.
        const auto stored =
            readOrAbsent<QString>(QStringLiteral("auth_info_") + m_loginCode,
                                  [&](const QString& k) { return secrets.getString(k); });
        if (stored && !stored->isEmpty()) {
            Json decoded = parseJsonBytes(stored->toUtf8());
            // Text that is not JSON arrives as a discarded value, which is not an object either.
            // One test therefore keeps out both broken text and valid JSON of another kind, such
            // as a list.
            if (decoded.is_object()) {
                m_authInfo = std::move(decoded);
            } else {
                debugPrint(QStringLiteral("[WeddingProvider] Failed to decode authInfo: ") +
                           (decoded.is_discarded() ? QStringLiteral("not JSON")
                                                   : QStringLiteral("not a map")));
            }
        }
    }
    m_isDeviceBound = readOrAbsent<bool>(QStringLiteral("isDeviceBound"), [&](const QString& k) {
                          return prefs.getBool(k);
                      }).value_or(false);
    m_supportQrPath = readOrAbsent<QString>(QStringLiteral("supportQrPath"),
                                            [&](const QString& k) { return prefs.getString(k); });
    // Without a stored level the preview uses 3, at which previewDecodeWidth() returns the full
    // photo width.
    m_previewQualityLevel =
        int(readOrAbsent<qint64>(QStringLiteral("preview_quality_level"), [&](const QString& k) {
                return prefs.getInt(k);
            }).value_or(3));
    emit changed();
    // Once per run of the booth, however often the login state is loaded.
    if (m_updateCheckScheduled) co_return;
    m_updateCheckScheduled = true;
    Clock::instance().singleShot(kUpdateCheckDelayMs, this, [this] { checkForUpdate(); });
}

// An answer without update info ends silently, and a failure is only logged. In both cases
// listeners get updateCheckStarted but no updateAvailable.
QCoro::Task<> WeddingProvider::checkForUpdate() {
    QPointer<WeddingProvider> self(this);
    emit updateCheckStarted();
    try {
        const std::optional<UpdateInfo> info = co_await ApiService::instance().checkUpdate();
        if (!info || !self) co_return;
        emit updateAvailable(*info);
    } catch (...) {
        debugPrint(QStringLiteral("[WeddingProvider] Update check failed: ") +
                   exceptionText(std::current_exception()));
    }
}

void WeddingProvider::loadBeautyPrefs() {
    try {
        m_beauty.load(PreferenceStore::instance());
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("[WeddingProvider] Failed to load beauty prefs: ") +
                   QString::fromUtf8(e.what()));
        // Leaves without changed(), as no successful load has happened to announce.
        return;
    }
    emit changed();
}

QCoro::Task<> WeddingProvider::updateBeautySettings(bool isEnabled, double smoothing,
                                                    double whitening, double faceSlim,
                                                    double eyeEnlarge) {
    QPointer<WeddingProvider> self(this);
    // Numbers the calls so that the latest settings win. If passes 7 and 8 overlap and 7 finishes
    // last, it no longer matches m_beautyRequest and its result is dropped. The session token
    // below guards against something else, a photo that changed during the pass.
    const int request = ++m_beautyRequest;
    m_beauty.isBeautyEnabled = isEnabled;
    m_beauty.smoothingIntensity = smoothing;
    m_beauty.whiteningIntensity = whitening;
    m_beauty.faceSlimIntensity = faceSlim;
    m_beauty.eyeEnlargeIntensity = eyeEnlarge;

    PreferenceStore& prefs = PreferenceStore::instance();
    const std::pair<const char*, double> intensities[] = {
        {"smoothingIntensity", smoothing},
        {"whiteningIntensity", whitening},
        {"faceSlimIntensity", faceSlim},
        {"eyeEnlargeIntensity", eyeEnlarge},
    };
    bool saved = prefs.setBool(QStringLiteral("isBeautyEnabled"), isEnabled);
    // Stops at the first write that fails. The settings in m_beauty are already changed by then,
    // so they apply to this run even if they were not saved.
    for (const auto& [key, value] : intensities) {
        if (!saved) break;
        saved = prefs.setDouble(QString::fromLatin1(key), value);
    }
    if (!saved) {
        debugPrint(QStringLiteral("[WeddingProvider] Failed to save beauty prefs: ") +
                   QStringLiteral("the preference file could not be written"));
    }

    // From the capture as it arrived: a photo already filtered at an earlier
    // confirmation must not be beautified and then filtered again. A
    // zero-length capture is one whose encode has not arrived yet.
    if (isEnabled && m_captureBytes && !m_captureBytes->isEmpty()) {
        const int token = m_sessionCounter;
        try {
            QCoro::Task<QByteArray> pass = BeautyService::processImage(
                *m_captureBytes, true, true, m_beauty.eyeEnlargeIntensity, m_beauty.faceSlimIntensity,
                m_beauty.smoothingIntensity, m_beauty.whiteningIntensity);
            QByteArray result = co_await pass;
            if (!self) co_return;
            if (token != m_sessionCounter) {
                debugPrint(QStringLiteral("[WeddingProvider] ⚡ 抛弃过期的美颜结果。期待会话: ") +
                           QString::number(m_sessionCounter) + QStringLiteral(", 实际收到: ") +
                           QString::number(token));
            } else if (request == m_beautyRequest) {
                m_beautifiedBytes = std::move(result);
            }
        } catch (...) {
            if (!self) co_return;
            debugPrint(QStringLiteral("[WeddingProvider] Beauty processing failed: ") +
                       exceptionText(std::current_exception()));
        }
    } else {
        // With beauty off or no encoded capture, an earlier result must not be used for the next
        // filter. A pass still running cannot put it back, because the request number has already
        // moved on.
        m_beautifiedBytes.reset();
    }
    emit changed();
}

QCoro::Task<> WeddingProvider::setLoginCode(QString code) {
    // Entering the same code again keeps the session and the catalogue, and the code is merely
    // saved once more.
    if (code != m_loginCode) {
        resetSession();
        // Another event: its catalogue and strip templates are not this one's.
        m_styles.clear();
        m_models.clear();
        m_modelsByGender.clear();
        AppEventBus::instance().announceEventChange();
    }
    m_loginCode = code;
    // A failed save is just logged here: the login still works for this run. setAuthInfo() is
    // stricter and throws.
    saveSecret(QStringLiteral("loginCode"), code);
    emit changed();
    co_return;
}

QCoro::Task<> WeddingProvider::setAuthInfo(QString code, Json authInfo) {
    // The login screen must learn that the event login would not survive a
    // restart; the holder keeps its earlier record then.
    const QString key = QStringLiteral("auth_info_") + code;
    if (!PreferenceStore::secrets().setString(key, QString::fromUtf8(dumpJson(authInfo)))) {
        logError(QStringLiteral("[WeddingProvider] Failed to save the authorisation record of the event login"));
        throw PreferenceWriteError(key, PreferenceStore::secrets().lastWriteRanOutOfSpace());
    }
    // Reached only after the write succeeded, so memory does not get ahead of the store. A JSON
    // null is written as well, but in memory it means that there is no record.
    m_authInfo = authInfo.is_null() ? std::nullopt : std::optional<Json>(authInfo);
    emit changed();
    co_return;
}

void WeddingProvider::saveSecret(const QString& key, const QString& value) {
    if (!PreferenceStore::secrets().setString(key, value)) {
        debugPrint(QStringLiteral("[WeddingProvider] Failed to save ") + key);
    }
}

void WeddingProvider::refresh() { emit changed(); }

int WeddingProvider::previewDecodeWidth() const {
    return previewDecodeWidth(m_photoWidth, m_previewQualityLevel);
}

// Levels 1 and 2 add one or two thirds of the width above 1024, and level 3 or more gives the full
// width. A 4096 pixel photo gives 1024 at level 0, then 2048, 3072 and 4096. The division drops
// the remainder: for 2000 pixels a third is 325, so level 1 gives 1349.
int WeddingProvider::previewDecodeWidth(std::optional<int> photoWidth, int qualityLevel) {
    constexpr int kBase = 1024;
    // A missing width counts as 1024, so the next test returns the base at whatever level. Smaller
    // photos also get 1024, which means that the result can exceed the photo's own width.
    const int width = photoWidth.value_or(kBase);
    if (width <= kBase || qualityLevel <= 0) return kBase;
    if (qualityLevel >= 3) return width;
    return kBase + qualityLevel * ((width - kBase) / 3);
}
