// WeddingProvider: the event's styles and face models, the preload of their
// images into the file cache, and the device binding with its support QR.
#include <exception>
#include <stdexcept>
#include <utility>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>

#include "api/api_service.h"
#include "api/json_values.h"
#include "app/app_paths.h"
#include "app/atomic_file.h"
#include "app/clock.h"
#include "app/json_text.h"
#include "app/log_service.h"
#include "app/network_image_cache.h"
#include "app/preference_store.h"
#include "frames/multi_grid_template.h"
#include "session/wedding_provider.h"

namespace {

// A missing code, or the text "0", does not count as success.
bool isCodeZero(const Json& answer) {
    const Json* code = JsonValues::member(answer, "code");
    return code && code->is_number() && *code == 0;
}

// An empty message counts as missing, so the guest does not get a blank error.
QString answerMessage(const Json& answer, const QString& fallback) {
    const std::optional<QString> message = JsonValues::optionalText(answer, "message");
    return message && !message->isEmpty() ? *message : fallback;
}

// One entry that is no map fails the whole list, so callers store either all of an answer or none
// of it.
QList<Json> mapsOf(const Json& list, const char* what) {
    QList<Json> items;
    for (const Json& item : list) {
        if (!item.is_object()) {
            throw RecordFormatError(std::string("a ") + what + " must be a map, not " +
                                    item.type_name());
        }
        items.append(item);
    }
    return items;
}

// The answer's "data" as a list of maps; absent gives an empty list.
QList<Json> modelItems(const Json& answer) {
    const Json* data = presentValue(answer, "data");
    if (!data) return {};
    // Inside fetchModels() this ends up as the error message, inside preloadAll() as a log line.
    if (!data->is_array()) throw RecordFormatError("the model list is not a list");
    return mapsOf(*data, "model");
}

// Whether list holds model: the same "modelId", or the same record when
// the model has none.
bool containsModel(const QList<Json>& list, const Json& model) {
    const Json* id = presentValue(model, "modelId");
    for (const Json& item : list) {
        if (id ? presentValue(item, "modelId") && *presentValue(item, "modelId") == *id
               : item == model)
            return true;
    }
    return false;
}

// The answer's list of styles: "data" itself, or a page of it ({"records":
// [...]}, or "list" or "content"), as the backend's style list is paged;
// absent gives an empty list. Each record is read on its own.
Json styleList(const Json& answer) {
    const Json* data = presentValue(answer, "data");
    if (!data) return Json::array();
    if (data->is_array()) return *data;
    if (data->is_object()) {
        // The first key that holds a list wins. A map with none of them reads as no styles, while
        // data that is neither list nor map throws below.
        for (const char* key : {"records", "list", "content"}) {
            const Json* page = presentValue(*data, key);
            if (page && page->is_array()) return *page;
        }
        return Json::array();
    }
    throw RecordFormatError("the style list is not a list");
}

// Decides which styles fetchStyles() keeps; other grids never reach m_styles there.
bool isOneOrTwoPhotoStyle(GridType grid) { return grid == GridType::one || grid == GridType::two; }

QString exceptionText(std::exception_ptr error) { return ApiService::errorText(error); }

// The address's image copied to the documents folder; throws on failure.
QString copySupportQr(const QString& cachedFile, const QString& address) {
    const QString folder = AppPaths::documentsDir();
    if (!QDir().mkpath(folder)) throw std::runtime_error("cannot create the documents folder");
    const QString target = QDir(folder).filePath(WeddingProvider::supportQrFileName(address));
    QFile source(cachedFile);
    if (!source.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read the downloaded image: " +
                                 source.errorString().toStdString());
    }
    const QByteArray bytes = source.readAll();
    // readAll() returns what it got even when reading breaks off, so without this check a cut-off
    // image would be stored as the copy.
    if (source.error() != QFileDevice::NoError) {
        throw std::runtime_error("cannot read the downloaded image: " +
                                 source.errorString().toStdString());
    }
    // Replaces an earlier copy only once the new one is complete.
    const AtomicFile::Result written = AtomicFile::write(target, bytes);
    if (!written) {
        throw std::runtime_error("cannot write " + target.toStdString() + ": " +
                                 written.error.toStdString());
    }
    return target;
}

}  // namespace

// None means nothing was stored for the category, an empty list that its answer held no models.
// preloadAll() skips both kinds of stored entry, but fetchModels() asks again for an empty one.
std::optional<QList<Json>> WeddingProvider::modelsByGender(int gender) const {
    for (const auto& [code, list] : m_modelsByGender) {
        if (code == gender) return list;
    }
    return std::nullopt;
}

QList<int> WeddingProvider::cachedGenders() const {
    QList<int> codes;
    for (const auto& entry : m_modelsByGender) codes.append(entry.first);
    return codes;
}

// Replaces a stored list in place, so a category appears once and cachedGenders() keeps the order
// in which the categories were first stored.
void WeddingProvider::storeModels(int gender, QList<Json> list) {
    for (auto& [code, cached] : m_modelsByGender) {
        if (code == gender) {
            cached = std::move(list);
            return;
        }
    }
    m_modelsByGender.append({gender, std::move(list)});
}

QCoro::Task<> WeddingProvider::fetchStyles() {
    // A second call returns at once and does not wait for the running one, so its caller may
    // resume before the styles are there.
    if (m_isLoadingStyles) co_return;
    // The provider can be deleted while an answer is awaited. The coroutine still resumes then, so
    // self has to be checked after each co_await, in the catch block too, before a member is
    // touched.
    QPointer<WeddingProvider> self(this);
    m_isLoadingStyles = true;
    m_errorMessage.reset();
    emit changed();
    try {
        const Json answer = co_await ApiService::instance().getProductStyles();
        if (!self) co_return;
        // A refusal or an exception leaves the earlier styles and selection in place and sets only
        // the message.
        if (isCodeZero(answer)) {
            QList<Json> kept;
            for (const ListedTemplate& style :
                 readTemplateList(styleList(answer), QStringLiteral("[WeddingProvider] "))) {
                if (isOneOrTwoPhotoStyle(style.layout.gridType)) kept.append(style.record);
            }
            m_styles = kept;
            if (!kept.isEmpty()) m_selectedStyle = kept.first();
        } else {
            m_errorMessage = answerMessage(answer, QStringLiteral("获取模板失败"));
        }
    } catch (...) {
        if (!self) co_return;
        m_errorMessage = exceptionText(std::current_exception());
    }
    // Success, refusal and exception all meet here; a path that skipped this would block later
    // fetches through the check at the top.
    m_isLoadingStyles = false;
    emit changed();
}

// One running call serves all requests. A call made meanwhile only leaves its category in
// m_pendingGender, where the last one wins: if 2 and then 4 are asked for while 1 loads, the loop
// goes on with 4 and 2 is not requested.
QCoro::Task<> WeddingProvider::fetchModels(int gender) {
    if (m_isLoadingModels) {
        m_pendingGender = gender;
        co_return;
    }
    QPointer<WeddingProvider> self(this);
    int code = gender;
    for (;;) {
        m_selectedGender = code;
        // A stored list with models is shown without a request. The selected model stays if the
        // list holds it; otherwise the first one takes its place.
        if (const auto cached = modelsByGender(code); cached && !cached->isEmpty()) {
            m_models = *cached;
            if (!m_selectedModel || !containsModel(*cached, *m_selectedModel))
                m_selectedModel = cached->first();
            // The flag is still true when an earlier round of the loop awaited an answer and this
            // round finds its category stored.
            m_isLoadingModels = false;
            emit changed();
            co_return;
        }
        m_isLoadingModels = true;
        m_errorMessage.reset();
        // Cleared before the signal, so listeners do not see the previous category's models under
        // the new one while it loads.
        m_models.clear();
        emit changed();
        try {
            const Json answer = co_await ApiService::instance().getProductModelList(code);
            if (!self) co_return;
            if (isCodeZero(answer)) {
                const QList<Json> list = modelItems(answer);
                m_models = list;
                // Stored even when another category is already waiting, so a return to this one
                // needs no new request.
                storeModels(code, list);
                // The background preload can show this category's models
                // before this answer: a model the guest chose from them stays
                // chosen (and again when the category is served once more
                // from the cache, asked for while this answer was awaited).
                if (!m_selectedModel || !containsModel(list, *m_selectedModel)) {
                    m_selectedModel =
                        list.isEmpty() ? std::nullopt : std::optional<Json>(list.first());
                }
            } else {
                m_errorMessage = answerMessage(answer, QStringLiteral("获取模型失败"));
            }
        } catch (...) {
            if (!self) co_return;
            m_errorMessage = exceptionText(std::current_exception());
        }
        // A category chosen meanwhile is served before anyone hears of this
        // list, so no screen shows one category's tab over another's models.
        if (m_pendingGender) {
            // Takes the waiting category and clears it in one step; if it stayed set, the loop
            // would serve it over and over.
            code = *std::exchange(m_pendingGender, std::nullopt);
            continue;
        }
        m_isLoadingModels = false;
        emit changed();
        co_return;
    }
}

// A null value clears the selection. The style is taken as given, without a look at the offered
// list.
void WeddingProvider::setSelectedStyle(Json style) {
    m_selectedStyle = style.is_null() ? std::nullopt : std::optional<Json>(std::move(style));
    emit changed();
}

void WeddingProvider::setSelectedModel(Json model) {
    m_selectedModel = model.is_null() ? std::nullopt : std::optional<Json>(std::move(model));
    emit changed();
}

// Offline only the styles with a single photo are offered; the filter works on a copy, so m_styles
// is whole again once the mode ends.
QList<Json> WeddingProvider::availableStyles() const {
    if (!m_isOfflineMode) return m_styles;
    QList<Json> single;
    for (const Json& style : m_styles) {
        try {
            if (MultiGridTemplate::fromJson(style).gridType == GridType::one) single.append(style);
        } catch (const std::exception&) {
            // Kept styles were read once already; one that no longer reads is not offered.
        }
    }
    return single;
}

// Loads the styles, then the models of each category one at a time with a pause between requests,
// and last starts the image downloads. The images come last because their addresses are read from
// the styles and models stored before.
QCoro::Task<> WeddingProvider::preloadAll() {
    QPointer<WeddingProvider> self(this);
    co_await fetchStyles();
    if (!self) co_return;
    for (const GenderCode category : kAllGenderCodes) {
        const int code = toInt(category);
        // Checked anew for each category, as fetchModels() may have stored it during a pause. A
        // skipped category costs no pause.
        if (modelsByGender(code)) continue;
        try {
            const Json answer = co_await ApiService::instance().getProductModelList(code);
            if (!self) co_return;
            if (isCodeZero(answer)) {
                const QList<Json> list = modelItems(answer);
                storeModels(code, list);
                // The category on screen is filled right away. A model is selected only if there
                // is none, so a choice the guest has made stays.
                if (code == m_selectedGender) {
                    m_models = list;
                    if (!m_selectedModel && !list.isEmpty()) m_selectedModel = list.first();
                }
                emit changed();
            }
        } catch (...) {
            if (!self) co_return;
            // A failed category is only logged and not stored, so fetchModels() can still request
            // it later; the loop goes on after the usual pause.
            debugPrint(QStringLiteral("Preload failed for gender ") + QString::number(code) +
                       QStringLiteral(": ") + exceptionText(std::current_exception()));
        }
        co_await Clock::instance().sleep(kModelPreloadPauseMs);
        if (!self) co_return;
    }
    // Not awaited: the call runs up to its first suspension, then the downloads go on in the
    // background while this coroutine ends.
    preloadResources();
}

QCoro::Task<> WeddingProvider::preloadResources() {
    debugPrint(QStringLiteral("[Preload] Starting background resource download..."));
    try {
        QStringList addresses;
        QSet<QString> seen;
        // Drops missing, empty and repeated addresses. The list keeps the order of finding, which
        // the set alone would not.
        auto add = [&](const std::optional<QString>& address) {
            if (!address || address->isEmpty() || seen.contains(*address)) return;
            seen.insert(*address);
            addresses.append(*address);
        };
        for (const Json& style : m_styles) {
            // A style that cannot be read loses only its own images; the others are still
            // collected.
            try {
                const MultiGridTemplate layout = MultiGridTemplate::fromJson(style);
                add(layout.styleImageUrl);
                add(layout.backImageUrl);
                add(layout.exampleImageUrl);
                for (const TemplateDecoration& decoration : layout.imageList) add(decoration.url);
            } catch (const std::exception& e) {
                debugPrint(QStringLiteral("[Preload] Error parsing style for URL collection: ") +
                           QString::fromUtf8(e.what()));
            }
        }
        for (const auto& entry : m_modelsByGender) {
            for (const Json& model : entry.second) {
                const Json* image = presentValue(model, "modelImage");
                // The logo stands in only when "modelImage" is absent or null.
                if (!image) image = presentValue(model, "logoImageUrl");
                if (image) add(jsonTextForm(*image).trimmed());
            }
        }
        debugPrint(QStringLiteral("[Preload] Total unique resources found: ") +
                   QString::number(addresses.size()));

        // Only locals from here on: the holder may go while images download.
        int cached = 0;
        int downloaded = 0;
        for (const QString& address : addresses) {
            try {
                NetworkImageCache& cache = NetworkImageCache::instance();
                // An image already cached needs neither a download nor the pause, so a repeated
                // preload passes quickly over what it has.
                if (cache.lookup(address)) {
                    ++cached;
                    continue;
                }
                ++downloaded;
                debugPrint(QStringLiteral("[Preload] Downloading resource: ") + address);
                co_await cache.download(address);
                co_await Clock::instance().sleep(kResourcePreloadPauseMs);
            } catch (const std::exception& e) {
                // One failed image does not end the run; the next address follows without the
                // pause.
                debugPrint(QStringLiteral("[Preload] Failed to download resource: ") + address +
                           QStringLiteral(", error: ") + QString::fromUtf8(e.what()));
            }
        }
        debugPrint(QStringLiteral("[Preload] Background download session complete. [Cached: %1, "
                                  "Downloaded: %2]")
                       .arg(cached)
                       .arg(downloaded));
    } catch (...) {
        // preloadAll() does not await this task, so a failure is logged here instead of being
        // thrown to a caller.
        debugPrint(QStringLiteral("[Preload] Critical error in preloader: ") +
                   exceptionText(std::current_exception()));
    }
}

// Takes what follows the last dot, up to a question mark: "qr.png?x=1" gives "support_qr.png".
// With "host.com/qr" the rest is "com/qr", whose slash fails the pattern, so the name becomes
// "support_qr.jpg".
QString WeddingProvider::supportQrFileName(const QString& address) {
    const qsizetype dot = address.lastIndexOf(QLatin1Char('.'));
    QString extension = dot < 0 ? QString() : address.mid(dot + 1);
    const qsizetype query = extension.indexOf(QLatin1Char('?'));
    if (query >= 0) extension.truncate(query);
    // Anything else could lead the copy out of the documents folder.
    static const QRegularExpression safe(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]{1,9}")));
    if (!safe.match(extension).hasMatch()) extension = QStringLiteral("jpg");
    return QStringLiteral("support_qr.") + extension;
}

// True means that the backend accepted the binding, whatever becomes of the support image. The
// outer catch therefore covers the request, while the inner one keeps image errors from turning a
// binding into a failure.
QCoro::Task<bool> WeddingProvider::bindDevice(QString accountName, QString password) {
    QPointer<WeddingProvider> self(this);
    // An error of an earlier attempt must not stand beside this one.
    if (m_errorMessage) {
        m_errorMessage.reset();
        emit changed();
    }
    try {
        const Json answer = co_await ApiService::instance().bindDevice(accountName, password);
        // The answer has not been looked at yet, so the result is false here; further down, with
        // the binding accepted, a deleted provider still gives true.
        if (!self) co_return false;
        if (!isCodeZero(answer)) {
            m_errorMessage = answerMessage(answer, QStringLiteral("绑定失败"));
            emit changed();
            co_return false;
        }
        m_isDeviceBound = true;
        m_errorMessage.reset();
        // A failed save is only logged: the device counts as bound in this provider, but the
        // stored preference may not say so.
        if (!PreferenceStore::instance().setBool(QStringLiteral("isDeviceBound"), true)) {
            debugPrint(QStringLiteral("[bindDevice] Failed to save isDeviceBound"));
        }

        // The binding stands even when its support image cannot be kept.
        try {
            // Each level of the answer may be missing; the address is then none and the image step
            // is skipped without an error.
            const Json* data = JsonValues::objectMember(answer, "data");
            const Json* qrcode = data ? JsonValues::objectMember(*data, "helpWxQrcode") : nullptr;
            const std::optional<QString> address = ApiService::instance().fixUrl(
                qrcode ? JsonValues::optionalText(*qrcode, "url") : std::nullopt);
            if (address && !address->isEmpty()) {
                const QString file = co_await NetworkImageCache::instance().getSingleFile(*address);
                if (!self) co_return true;
                const QString path = copySupportQr(file, *address);
                // Set only after the copy is complete, so a failed download or copy leaves an
                // earlier path as it was.
                m_supportQrPath = path;
                if (!PreferenceStore::instance().setString(QStringLiteral("supportQrPath"), path)) {
                    debugPrint(QStringLiteral("[bindDevice] Failed to save supportQrPath"));
                }
            }
        } catch (...) {
            debugPrint(
                QStringLiteral("[bindDevice] ❌ Critical error caught in helpWxQrcode block: ") +
                exceptionText(std::current_exception()));
        }
        // An exception from the image download also arrives here, past the check inside the block,
        // so the provider may be gone.
        if (!self) co_return true;
        // Sent once after the image step, so listeners find the binding and the new QR path
        // together.
        emit changed();
        co_return true;
    } catch (...) {
        if (!self) co_return false;
        m_errorMessage = exceptionText(std::current_exception());
        emit changed();
        co_return false;
    }
}
