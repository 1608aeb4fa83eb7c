// WeddingProvider: the printable history, page by page.
#include <exception>

#include <QPointer>
#include <QSet>

#include "api/api_service.h"
#include "api/json_values.h"
#include "app/exception_text.h"
#include "app/json_text.h"
#include "session/wedding_provider.h"

namespace {

// Fetches the printable history one page at a time and merges it into m_recentResults.
// loadPrintableHistory() sends the stored cursor, and the small helpers read the next cursor, the
// item list and the result ids from an answer whose keys may differ. Records flagged isLocal stay
// and win over a backend item with the same result id. An empty next cursor or "nomore" ends the
// paging until a refresh or resetSession() starts it again.
QString cursorOf(const Json& data) {
    for (const char* key : {"cursor", "nextCursor"}) {
        if (const Json* value = presentValue(data, key)) return jsonTextForm(*value);
    }
    return {};
}

// Takes the first key that holds an array, so a "content" that is null or an object gives way to
// "records" or "list". With no list the page counts as empty, not as failed.
const Json* itemListOf(const Json& data) {
    for (const char* key : {"content", "records", "list"}) {
        const Json* list = JsonValues::member(data, key);
        if (list && list->is_array()) return list;
    }
    return nullptr;
}

QString resultIdOf(const Json& record) {
    const Json* id = presentValue(record, "resultId");
    return id ? jsonTextForm(*id) : QString();
}

}  // namespace

// Only a JSON boolean counts: the string "true" or the number 1 is not local.
bool WeddingProvider::isLocalRecord(const Json& record) {
    const Json* local = JsonValues::member(record, "isLocal");
    return local && local->is_boolean() && local->get<bool>();
}

QCoro::Task<> WeddingProvider::loadPrintableHistory(bool refresh) {
    // One load at a time: a refresh asked for during a load is dropped, not queued.
    if (m_isLoadingHistory) co_return;
    if (refresh) {
        m_historyCursor.clear();
        m_hasMoreHistory = true;
    }
    if (!m_hasMoreHistory && !refresh) co_return;
    QPointer<WeddingProvider> self(this);
    m_isLoadingHistory = true;
    m_errorMessage.reset();
    emit changed();
    try {
        auto request = ApiService::instance().getPrintableImages(m_historyCursor);
        const Json answer = co_await request;
        if (!self) co_return;
        const Json* data = JsonValues::member(answer, "data");
        if (JsonValues::isCodeZero(answer) && data && !data->is_null()) {
            const QString next = cursorOf(*data);
            QList<Json> items;
            if (const Json* list = itemListOf(*data)) {
                for (const Json& item : *list) {
                    // copyRecord() throws on an item that is not an object. The whole page is then
                    // given up, with the results and the cursor still as they were, since both are
                    // assigned after this loop.
                    Json record = copyRecord(item);
                    // Only the booth's own records point at local files; a
                    // backend item claiming to would be opened as a path.
                    record.erase("isLocal");
                    items.append(std::move(record));
                }
            }
            // The booth's own offline results stay at the head: the backend
            // does not know them, and a refresh must not make them vanish.
            QList<Json> local;
            QSet<QString> localIds;
            for (const Json& record : m_recentResults) {
                if (!isLocalRecord(record)) continue;
                local.append(record);
                const QString id = resultIdOf(record);
                // Records without an id are left out of the set, otherwise one of them would hide
                // each backend item that has no id either.
                if (!id.isEmpty()) localIds.insert(id);
            }
            QList<Json> fresh;
            for (Json& item : items) {
                if (!localIds.contains(resultIdOf(item))) fresh.append(std::move(item));
            }
            if (refresh) {
                m_recentResults = local + fresh;
            } else {
                m_recentResults += fresh;
            }
            m_historyCursor = next;
            m_hasMoreHistory = !next.isEmpty() && next != QLatin1String("nomore");
        } else {
            const std::optional<QString> message = JsonValues::optionalText(answer, "message");
            m_errorMessage =
                message && !message->isEmpty() ? *message : QStringLiteral("获取历史记录失败");
        }
    } catch (...) {
        if (!self) co_return;
        m_errorMessage = exceptionText(std::current_exception());
    }
    m_isLoadingHistory = false;
    emit changed();
}
