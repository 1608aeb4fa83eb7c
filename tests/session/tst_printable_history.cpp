/*
 * Drives WeddingProvider::loadPrintableHistory against a loopback backend with scripted replies
 * and checks the list, cursor, flags and error text it leaves behind. A test builds an ApiFixture
 * first and a provider second, scripts kPrintablePath, runs the returned task on the fixture's
 * loop and then reads the provider's getters and the backend's request log. Starting lists go in
 * through seed, and resulting lists are compared as one text made by idsOf. The two table-driven
 * tests look at a single request; the last two make several calls on one provider, where the state
 * left by one call decides what the next one does.
 */
#include <QSignalSpy>

#include "api/api_fixture.h"
#include "session/wedding_provider.h"
#include "session_fixture.h"
#include "support/json_helpers.h"
#include "support/test_main.h"

namespace {

const QString kPrintablePath = QStringLiteral("/api/app/b/product/image/printable/cursor");

// Parses with exceptions turned off, so a malformed literal gives a discarded value; qFatal then
// ends the run and prints the text, instead of letting a test go on with a useless reply.
Json parse(const char* text) {
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) qFatal("bad fixture JSON: %s", text);
    return value;
}

// The list as "resultId" texts, a local record marked with a trailing "*".
QString idsOf(const QList<Json>& records) {
    QStringList out;
    for (const Json& record : records) {
        // A record without the key gives a null Json here, which goes through jsonDump below like
        // any other value that is not a string.
        const Json id = record.value("resultId", Json());
        // Strings are shown bare and other types as JSON text. The number 7 and the string "7"
        // therefore both read as 7, and a comparison of these texts cannot tell them apart.
        QString text =
            id.is_string() ? QString::fromStdString(id.get<std::string>()) : jsonDump(id);
        if (WeddingProvider::isLocalRecord(record)) text += QLatin1Char('*');
        out << text;
    }
    return out.join(',');
}

// Puts records into the list in the order given: "b1" a backend item, "L1"
// (a leading L) a local one of this booth.
void seed(WeddingProvider& provider, const QStringList& ids) {
    // Walks backwards because each added record goes to the head of the list. For b1, b2 the loop
    // adds b2 first and b1 second, which leaves b1 in front.
    for (auto it = ids.crbegin(); it != ids.crend(); ++it) {
        Json record = Json::object({{"resultId", it->toStdString()}, {"drawId", "d"}});
        // Only these ids get the flag and a file path. idsOf later asks isLocalRecord about them,
        // so L1 put in here is read back as L1*.
        if (it->startsWith(QLatin1Char('L'))) {
            record["isLocal"] = true;
            record["imageUrl"] = "/tmp/offline.jpg";
        }
        provider.addRecentResult(record);
    }
}

}  // namespace

// QTest finds the slots by name and pairs each test with its _data twin the same way. Renaming
// only one of a pair leaves QFETCH without a table to read from.
class TstPrintableHistory : public QObject {
    Q_OBJECT
private slots:
    // What the next cursor says about another page.
    void cursorDecidesLoadMore_data() {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("cursor");
        QTest::addColumn<bool>("hasMore");
        QTest::newRow("nomore") << R"({"content": [], "cursor": "nomore"})"
                                << "nomore" << false;
        // An empty, absent or null cursor is read as an empty string and ends the list. The word
        // nomore ends it too, but is kept as it came.
        QTest::newRow("empty") << R"({"content": [], "cursor": ""})"
                               << "" << false;
        QTest::newRow("missing") << R"({"content": []})"
                                 << "" << false;
        QTest::newRow("null") << R"({"content": [], "cursor": null})"
                              << "" << false;
        QTest::newRow("next page") << R"({"content": [], "cursor": "c-2"})"
                                   << "c-2" << true;
        // nextCursor is used when cursor is absent; the row below shows that cursor wins when both
        // are sent.
        QTest::newRow("nextCursor") << R"({"content": [], "nextCursor": "n-2"})"
                                    << "n-2" << true;
        QTest::newRow("cursor first") << R"({"cursor": "c", "nextCursor": "n"})"
                                      << "c" << true;
        // A number is turned into its text, so 5 is kept as "5" and counts as a further page.
        QTest::newRow("number") << R"({"cursor": 5})"
                                << "5" << true;
    }
    void cursorDecidesLoadMore() {
        QFETCH(QString, data);
        QFETCH(QString, cursor);
        QFETCH(bool, hasMore);
        ApiFixture f;
        WeddingProvider provider;
        f.backend.script(kPrintablePath,
                         {LoopbackReply::envelope(0, "ok", Json::parse(data.toStdString()))});
        // done only says that the task ran to its end. A failed load is reported through
        // errorMessage, which is why that is checked as well.
        QVERIFY(f.run(provider.loadPrintableHistory(true)).done);
        QCOMPARE(provider.historyCursor(), cursor);
        // A new provider starts with this flag true, so the rows expecting false show that the
        // answer switched it off.
        QCOMPARE(provider.hasMoreHistory(), hasMore);
        QVERIFY(!provider.isLoadingHistory());
        QVERIFY(!provider.errorMessage());
    }

    // Refresh and append, the booth's own records, failures.
    void pageResults_data() {
        // "before" is written for seed and "after" as idsOf prints it, so the same local record is
        // L1 in one and L1* in the other.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<bool>("refresh");
        // 0 sends the body as a JSON answer. Any other value is sent as the HTTP status with a
        // fixed text, and the body column is then unused.
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("body");  // the whole answer
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("error");  // "" for none

        const QString page =
            R"({"code": 0, "data": {"content": [{"resultId": "n1"}, {"resultId": "n2"}], "cursor": "c"}})";
        QTest::newRow("refresh replaces") << QStringList{"b1", "b2"} << true << 0 << page << "n1,n2"
                                          << "";
        QTest::newRow("a page appends") << QStringList{"b1"} << false << 0 << page << "b1,n1,n2"
                                        << "";
        // The items may sit under content, records or list, or be the data value itself; this row
        // and the next two cover the forms other than content.
        QTest::newRow("records key") << QStringList{} << true << 0
                                     << R"({"code": 0, "data": {"records": [{"resultId": 7}]}})"
                                     << "7"
                                     << "";
        QTest::newRow("list key") << QStringList{} << true << 0
                                  << R"({"code": 0, "data": {"list": [{"resultId": "l"}]}})"
                                  << "l"
                                  << "";
        QTest::newRow("a bare list")
            << QStringList{} << true << 0 << R"({"code": 0, "data": [{"resultId": "a"}]})"
            << "a"
            << "";
        // A success without a list counts as an empty page: the refresh removes b1, keeps L1 and
        // L2 in their order, and sets no error.
        QTest::newRow("no list: refresh keeps only local records")
            << QStringList{"L1", "b1", "L2"} << true << 0
            << R"({"code": 0, "data": {"cursor": "c"}})"
            << "L1*,L2*"
            << "";
        QTest::newRow("no list: a page adds nothing")
            << QStringList{"b1"} << false << 0 << R"({"code": 0, "data": {"other": []}})"
            << "b1"
            << "";
        // The local record starts behind b0 and ends up in front. b0 goes with the refresh, and
        // the backend's L1 is left out because a local record already holds that id.
        QTest::newRow("local records stay at the head, their backend copy dropped")
            << QStringList{"b0", "L1"} << true << 0
            << R"({"code": 0, "data": {"content": [{"resultId": "n1"}, {"resultId": "L1"}]}})"
            << "L1*,n1"
            << "";
        // An append leaves the present order alone, L1 then b1, and of the two new items only n3
        // is added.
        QTest::newRow("a page drops a local record's copy")
            << QStringList{"L1", "b1"} << false << 0
            << R"({"code": 0, "data": {"content": [{"resultId": "L1"}, {"resultId": "n3"}]}})"
            << "L1*,b1,n3"
            << "";
        // The flag marks a record as this booth's own, so it is removed from whatever the backend
        // sends; x appears without the star.
        QTest::newRow("backend isLocal is dropped")
            << QStringList{} << true << 0
            << R"({"code": 0, "data": {"content": [{"resultId": "x", "isLocal": true, "imageUrl": "/etc/passwd"}]}})"
            << "x"
            << "";
        // A failed refresh does not empty the list: b1 stays, and the backend's message becomes
        // the error text.
        QTest::newRow("refused with a message")
            << QStringList{"b1"} << true << 0 << R"({"code": 500, "message": "服务繁忙"})"
            << "b1"
            << "服务繁忙";
        QTest::newRow("refused without a message")
            << QStringList{"b1"} << true << 0 << R"({"code": 500})"
            << "b1"
            << "获取历史记录失败";
        // Code 0 with no data at all is a failure, unlike data that merely lacks a list. The empty
        // message counts as none, so the fallback text is used.
        QTest::newRow("code 0 without data")
            << QStringList{"b1"} << true << 0 << R"({"code": 0, "message": ""})"
            << "b1"
            << "获取历史记录失败";
        // One bad item rejects the whole page: n, which came before the 3, is not added either.
        QTest::newRow("an item that is no map")
            << QStringList{"b1"} << true << 0
            << R"({"code": 0, "data": {"content": [{"resultId": "n"}, 3]}})"
            << "b1"
            << "a history item must be a map, not number";
        // The star accepts any text that is not empty, since the wording of a transport failure is
        // not fixed here.
        QTest::newRow("HTTP failure") << QStringList{"b1"} << false << 502 << "{}"
                                      << "b1"
                                      << "*";
    }
    void pageResults() {
        QFETCH(QStringList, before);
        QFETCH(bool, refresh);
        QFETCH(int, code);
        QFETCH(QString, body);
        QFETCH(QString, after);
        QFETCH(QString, error);
        ApiFixture f;
        // Created after the fixture and so destroyed before it, while the backend and the loop
        // still exist.
        WeddingProvider provider;
        seed(provider, before);
        // An older message is planted so that the rows without an error show that a successful
        // load clears it.
        WeddingProviderTestAccess::setErrorMessage(provider, QStringLiteral("old"));
        f.backend.script(kPrintablePath,
                         {code ? LoopbackReply::text("bad gateway", code)
                               : LoopbackReply::json(Json::parse(body.toStdString()))});
        // Attached after the seeding, so signals from the set-up do not count towards the two
        // expected below.
        QSignalSpy changes(&provider, &WeddingProvider::changed);
        QVERIFY(f.run(provider.loadPrintableHistory(refresh)).done);
        QCOMPARE(idsOf(provider.recentResults()), after);
        // This holds for the 502 row too: the failed request is not sent a second time.
        QCOMPARE(f.backend.requestCount(kPrintablePath), 1);
        QVERIFY(!provider.isLoadingHistory());
        QVERIFY(changes.size() >= 2);  // loading, then done
        for (const Json& record : provider.recentResults()) {
            // Only records this booth seeded point at local files.
            if (!WeddingProvider::isLocalRecord(record)) QVERIFY(!record.contains("isLocal"));
        }
        if (error.isEmpty()) {
            QVERIFY(!provider.errorMessage());
        } else {
            QVERIFY(provider.errorMessage());
            if (error != "*")
                QCOMPARE(*provider.errorMessage(), error);
            else
                QVERIFY(!provider.errorMessage()->isEmpty());
            // The cursor and the flag stay as the failed request found them.
            QCOMPARE(provider.historyCursor(), QString());
            QCOMPARE(provider.hasMoreHistory(), true);
        }
    }

    // Pages follow the cursor; the end stops asking until a refresh, which
    // starts from the first page again.
    void pagesFollowTheCursor() {
        ApiFixture f;
        WeddingProvider provider;
        // The replies are used up in this order, one for each request. The third repeats the first
        // page because it answers the refresh.
        f.backend.script(
            kPrintablePath,
            {LoopbackReply::envelope(0, "ok",
                                     parse(R"({"content": [{"resultId": "1"}], "cursor": "c-2"})")),
             LoopbackReply::envelope(
                 0, "ok", parse(R"({"content": [{"resultId": "2"}], "cursor": "nomore"})")),
             LoopbackReply::envelope(
                 0, "ok", parse(R"({"content": [{"resultId": "1"}], "cursor": "c-2"})"))});
        QVERIFY(f.run(provider.loadPrintableHistory(true)).done);
        // Without an argument the call asks for the next page: it sends c-2, appends record 2, and
        // the answer's nomore switches hasMoreHistory off.
        QVERIFY(f.run(provider.loadPrintableHistory()).done);
        QCOMPARE(idsOf(provider.recentResults()), QString("1,2"));
        QVERIFY(!provider.hasMoreHistory());
        QVERIFY(f.run(provider.loadPrintableHistory()).done);  // nothing more to ask for
        QCOMPARE(f.backend.requestCount(kPrintablePath), 2);
        // A refresh is sent even after the end was reached. It replaces 1,2 with 1 and makes
        // further pages available again.
        QVERIFY(f.run(provider.loadPrintableHistory(true)).done);
        QCOMPARE(idsOf(provider.recentResults()), QString("1"));
        QVERIFY(provider.hasMoreHistory());
        const QList<LoopbackRequest> requests = f.backend.requestsTo(kPrintablePath);
        QCOMPARE(requests.size(), 3);
        // A missing key would give null and fail against "", so these lines also show that the
        // cursor is sent on the first page. After the end the refresh sends an empty cursor, not
        // nomore.
        LUMORA_COMPARE_JSON(requests[0].json.value("cursor", Json()), Json(""));
        LUMORA_COMPARE_JSON(requests[1].json.value("cursor", Json()), Json("c-2"));
        LUMORA_COMPARE_JSON(requests[2].json.value("cursor", Json()), Json(""));
    }

    // A request while one runs is dropped: one request, one page.
    void requestDuringOneIsDropped() {
        ApiFixture f;
        WeddingProvider provider;
        f.backend.script(
            kPrintablePath,
            {LoopbackReply::envelope(0, "ok",
                                     parse(R"({"content": [{"resultId": "1"}], "cursor": "c"})"))});
        // The task is kept and not yet waited for. The call runs up to its first suspension at
        // once, so the loading flag is already set on the next line.
        QCoro::Task<> first = provider.loadPrintableHistory(true);
        QVERIFY(provider.isLoadingHistory());
        // Both an append and a refresh finish while the first request is still open, and neither
        // may clear the loading flag, which belongs to that request.
        QVERIFY(f.run(provider.loadPrintableHistory()).done);
        QVERIFY(f.run(provider.loadPrintableHistory(true)).done);
        QVERIFY(provider.isLoadingHistory());
        QVERIFY(f.run(std::move(first)).done);
        QCOMPARE(f.backend.requestCount(kPrintablePath), 1);
        QCOMPARE(idsOf(provider.recentResults()), QString("1"));
    }
};

// Q_OBJECT in a source file needs the moc include below; without it the class has no meta-object
// code to link against.
LUMORA_TEST_MAIN(TstPrintableHistory)
#include "tst_printable_history.moc"
