/*
 * Builds the list of selectable colour filters from asset keys and an external folder, and reads a
 * filter's grid only when asked for it. Load and scan requests pass through a queue on the
 * service's thread: one job at a time runs in a worker on copies of the state, its result returns
 * to that thread and is stored, then the caller's future finishes. Grid reads bypass the queue and
 * work from the entry, the asset source and a shared table of refused files. Mutexes guard the
 * lists, each entry's cached grid and that table.
 */
#include "imaging/lut_service.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include "app/deployment_settings.h"
#include "app/log_service.h"
#include "app/preference_store.h"
#include "imaging/asset_bundle.h"

const QString LutService::kCurveTableAssetKey = QStringLiteral("assets/luts/LUTData_0010.csv");
const QString LutService::kLutAssetPrefix = QStringLiteral("assets/luts/");
const QString LutService::kLastSelectedFilterIdKey = QStringLiteral("last_selected_filter_id");

namespace {

const QString kCubeSuffix = QStringLiteral(".cube");
// Must stay in lower case: buildAll lowers the asset's name before comparing it with this.
const QString kDroneProfileName = QStringLiteral("dji_mavic_4_pro_dlog_to_rec709");
// Knots per channel. parseCurves cuts or pads each of its three channels to this count, so its
// table has 21 * 3 = 63 floats.
constexpr int kCurveKnots = 21;
// The largest grid the ".cube" format allows.
constexpr int kMaxCubeSize = 256;

// The default opener. The path has to become a file URL first, since a plain path such as one with
// a drive letter would be misread as a URL with a scheme.
bool openWithDesktop(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QString withoutCubeSuffix(const QString& fileName) {
    // Case-sensitive on purpose: "Warm.CUBE" keeps its extension in the name.
    return fileName.endsWith(kCubeSuffix) ? fileName.chopped(kCubeSuffix.size()) : fileName;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The fields are views into the line's bytes, not copies, so they are valid only as long as the
// text being parsed. Runs of blanks count as one separator: "0.1  0.2" gives two fields, with no
// empty one between them.
std::vector<QByteArrayView> splitFields(QByteArrayView line) {
    std::vector<QByteArrayView> fields;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        const qsizetype start = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        // Blanks at the end of a line leave start at the end with nothing after it; without this
        // test they would add an empty field and spoil the three-number check.
        if (i > start) fields.push_back(line.sliced(start, i - start));
    }
    return fields;
}

template <typename T>
std::optional<T> parseField(QByteArrayView field) {
    // std::from_chars does not accept a leading plus, so "+0.5" is read as "0.5". It also ignores
    // the locale, so the decimal separator is a point on every system.
    if (field.startsWith('+')) field = field.sliced(1);
    T value = 0;
    const char* end = field.data() + field.size();
    const auto [ptr, ec] = std::from_chars(field.data(), end, value);
    // The whole field must be used up: for an integer, "17.0" stops at the point and is refused
    // instead of being read as 17.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    // from_chars reads "inf" and "nan" as valid floating-point numbers; they are refused here so
    // that no such value reaches a grid.
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value)) return std::nullopt;
    }
    return value;
}

std::optional<double> parseNumber(QByteArrayView field) { return parseField<double>(field); }
std::optional<int> parseInteger(QByteArrayView field) { return parseField<int>(field); }

bool sameUpper(QByteArrayView field, QByteArrayView keyword) {
    return field.compare(keyword, Qt::CaseInsensitive) == 0;
}

void logCubeBroken(const QString& why) {
    debugPrint(
        QStringLiteral("[LutService] 警告：Cube文件解析数据为空或损坏！自动重置为自愈保底表。 (") +
        why + QStringLiteral(")"));
}

// Nothing when the text is unusable in a way worth trying again (a size line
// without a value); the fallback for every other broken text.
std::optional<LutCube> tryParseCube(QByteArrayView text) {
    // Common LUT editors start their files with a UTF-8 byte order mark; left
    // in, it hides the first line's keyword (usually the size).
    if (text.startsWith(QByteArrayView("\xEF\xBB\xBF"))) text = text.sliced(3);
    // The grid size assumed when the text has no size line, or when the value on that line is not
    // a whole number. A wrong assumption is caught by the count at the end: 33 needs 33 * 33 * 33
    // * 3 = 107811 values.
    int size = 33;
    QList<float> values;
    qsizetype lineNumber = 0;
    qsizetype start = 0;
    // The bound is inclusive so that a last line without a newline is handled like the others: end
    // becomes the text's size, start moves one past it, and the loop stops.
    while (start <= text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0) end = text.size();
        const QByteArrayView line = text.sliced(start, end - start).trimmed();
        start = end + 1;
        ++lineNumber;
        if (line.isEmpty() || line.startsWith('#')) continue;
        const std::vector<QByteArrayView> fields = splitFields(line);
        // A first field exists here because the line was trimmed and is not empty.
        const QByteArrayView keyword = fields.front();
        if (sameUpper(keyword, "LUT_3D_SIZE")) {
            if (fields.size() < 2) return std::nullopt;
            size = parseInteger(fields[1]).value_or(33);
            continue;
        }
        if (sameUpper(keyword, "TITLE") || sameUpper(keyword, "DOMAIN_MIN") ||
            sameUpper(keyword, "DOMAIN_MAX")) {
            continue;
        }
        // A line whose first field is no number is passed over as an unknown keyword, even if it
        // was meant as data. The final count then refuses the table: with size 2, one such line
        // leaves 21 values instead of 24.
        const std::optional<double> first = parseNumber(keyword);
        if (!first) continue;  // another keyword
        // A line with two or four fields leaves second and third empty, so it is refused below in
        // the same way as a field that is no number.
        const std::optional<double> second =
            fields.size() == 3 ? parseNumber(fields[1]) : std::nullopt;
        const std::optional<double> third =
            fields.size() == 3 ? parseNumber(fields[2]) : std::nullopt;
        if (!second || !third) {
            logCubeBroken(QStringLiteral("line %1 does not hold three numbers").arg(lineNumber));
            return LutCube::fallback();
        }
        // A value beyond the float range would become infinite, and its
        // colour region black.
        for (const double value : {*first, *second, *third}) {
            if (!(std::fabs(value) <= std::numeric_limits<float>::max())) {
                logCubeBroken(QStringLiteral("line %1 holds a value too large for the table")
                                  .arg(lineNumber));
                return LutCube::fallback();
            }
        }
        // Past the declared count the text is refused anyway: nothing more
        // is collected (a huge file would otherwise be held whole as floats).
        if (size < 2 || size > kMaxCubeSize) {
            logCubeBroken(QStringLiteral("unsupported size %1").arg(size));
            return LutCube::fallback();
        }
        // Tested before the append, so the list never grows past the declared size. With size 2
        // there is room for 2 * 2 * 2 * 3 = 24 values; a ninth triple would make 27 and is
        // refused.
        if (values.size() + 3 > qsizetype(size) * size * size * 3) {
            logCubeBroken(QStringLiteral("more values than size %1 holds, from line %2")
                              .arg(size)
                              .arg(lineNumber));
            return LutCube::fallback();
        }
        values.append(static_cast<float>(*first));
        values.append(static_cast<float>(*second));
        values.append(static_cast<float>(*third));
    }
    if (values.size() < 3) {
        logCubeBroken(QStringLiteral("no values"));
        return LutCube::fallback();
    }
    // Tested again because a size line may come after the data, where the test inside the loop no
    // longer sees it.
    if (size < 2 || size > kMaxCubeSize) {
        logCubeBroken(QStringLiteral("unsupported size %1").arg(size));
        return LutCube::fallback();
    }
    LutCube cube{size, std::move(values)};
    // Within the loop only a surplus is noticed; this catches a table that ends too early, or a
    // size line that changed the size after the data.
    if (cube.data.size() != cube.expectedValueCount()) {
        logCubeBroken(QStringLiteral("%1 values for size %2, expected %3")
                          .arg(cube.data.size())
                          .arg(size)
                          .arg(cube.expectedValueCount()));
        return LutCube::fallback();
    }
    return cube;
}

// The curve rows of a table text, and how many there were.
std::pair<QList<float>, int> parseCurves(const QString& text) {
    QList<float> channels[3];
    int rows = 0;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const QStringList fields = line.split(QLatin1Char(','));
        // The tag may be in any case. Five fields are required because the loop below reads
        // indexes 2, 3 and 4.
        if (fields.size() < 5 || fields[0].trimmed().toUpper() != QLatin1String("REC")) continue;
        ++rows;
        for (int c = 0; c < 3; ++c) {
            bool ok = false;
            const double value = fields[2 + c].trimmed().toDouble(&ok);
            // Kept as a float: 1e39 is a finite double but no finite float.
            if (!ok || !(std::abs(value) <= std::numeric_limits<float>::max())) break;
            channels[c].append(static_cast<float>(value));
        }
    }
    QList<float> table;
    table.reserve(kCurveKnots * 3);
    for (QList<float>& channel : channels) {
        while (channel.size() < kCurveKnots) channel.append(0.f);
        // Channels are laid one after the other, so knot k of channel c lies at c * 21 + k: the
        // second channel starts at 21, the third at 42. With 25 rows the last four are dropped,
        // with 18 rows three zeros are added.
        table.append(channel.first(kCurveKnots));
    }
    return {table, rows};
}

}  // namespace

LutEntry::LutEntry(QString id, QString name, QString path, bool isAsset)
    : id(std::move(id)), name(std::move(name)), path(std::move(path)), isAsset(isAsset) {}

// Returns a copy taken under the lock, because a loadCube worker may be storing the cube while
// another thread asks for it.
std::optional<LutCube> LutEntry::cube() const {
    std::lock_guard lock(m_mutex);
    return m_cube;
}

// Const because entries are handed out as pointers to const; only the mutable cache changes. Two
// loads of the same entry may both parse it, and the later store then replaces the earlier one.
void LutEntry::cacheCube(const LutCube& cube) const {
    std::lock_guard lock(m_mutex);
    m_cube = cube;
}

LutService::LutService() : m_openFolder(openWithDesktop) {}

// The first call may come from a worker thread, and the object would then belong to that thread.
// It is moved to the application's thread because finished jobs are delivered through the object's
// own event loop. The object is never deleted.
LutService& LutService::instance() {
    static LutService* service = [] {
        auto* created = new LutService();
        if (QCoreApplication::instance())
            created->moveToThread(QCoreApplication::instance()->thread());
        return created;
    }();
    return *service;
}

// The copy is a snapshot: a later job replaces m_luts but leaves a list already returned as it
// was.
QList<LutEntryPtr> LutService::luts() const {
    std::lock_guard lock(m_mutex);
    return m_luts;
}

std::optional<QList<float>> LutService::curveTable() const {
    std::lock_guard lock(m_mutex);
    return m_curveTable;
}

// The default source is chosen at each call and not stored, so a null m_assets is the normal state
// until setAssetSource gives another.
std::shared_ptr<const AssetSource> LutService::assets() const {
    std::lock_guard lock(m_mutex);
    return m_assets ? m_assets : ResourceAssetSource::shared();
}

void LutService::setAssetSource(std::shared_ptr<const AssetSource> assets) {
    std::lock_guard lock(m_mutex);
    m_assets = std::move(assets);
}

void LutService::setFolderOpener(std::function<bool(const QString&)> opener) {
    std::lock_guard lock(m_mutex);
    m_openFolder = opener ? std::move(opener) : openWithDesktop;
}

// The two mutexes are taken one after the other, never nested, so no lock order has to be kept
// between them.
void LutService::reset() {
    {
        std::lock_guard lock(m_refused->mutex);
        m_refused->stamps.clear();
    }
    std::lock_guard lock(m_mutex);
    m_luts.clear();
    m_curveTable.reset();
    m_assets.reset();
    m_openFolder = openWithDesktop;
}

QString LutService::externalLutDirectory() const {
#ifdef Q_OS_WIN
    const QString fallback = QStringLiteral("C:\\LumoraWedding_LUTs");
#else
    const QString fallback = QDir::homePath() + QStringLiteral("/LumoraWedding_LUTs");
#endif
    return DeploymentSettings::instance().text("externalLutDirectory", fallback);
}

QFuture<void> LutService::loadLuts() { return enqueue(JobKind::Load); }

QFuture<void> LutService::scanExternalLuts() { return enqueue(JobKind::Scan); }

// While a load runs, a first loadLuts() adds a job and a second one gets that job's future. A scan
// may join a waiting load, but a load does not join a waiting scan, because a scan reads neither
// the assets nor the curve table.
QFuture<void> LutService::enqueue(JobKind kind) {
    // A queued job that has not started yet will see everything this call
    // would, so the call shares it. A full load also covers a scan.
    // The job at the front is already running when m_running is set: it may
    // have listed the folder before this call, so it is never shared.
    for (auto it = m_queue.begin() + (m_running ? 1 : 0); it != m_queue.end(); ++it) {
        if (it->kind == kind || it->kind == JobKind::Load) return it->promise->future();
    }
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    // Queued before startNext(), which takes its job from the front of the queue. When nothing
    // else runs, that is this job.
    m_queue.push_back({kind, std::move(promise)});
    startNext();
    return future;
}

// Starts the front job unless one is running. The job stays at the front until finishJob removes
// it; enqueue relies on this when it skips the first element.
void LutService::startNext() {
    if (m_running || m_queue.empty()) return;
    m_running = true;
    const bool fullLoad = m_queue.front().kind == JobKind::Load;
    // The captures are evaluated here, on the calling thread, so the worker has its own folder
    // path, asset source and list and never touches the service. With one job at a time, the
    // captured list cannot miss the result of an earlier job.
    QFuture<Built> work = QtConcurrent::run(
        [fullLoad, directory = externalLutDirectory(), assets = assets(), listed = luts()] {
            // A job that failed keeps the list as it was; the queue must go on.
            try {
                return fullLoad ? buildAll(assets, directory)
                                : Built{scanFolder(directory, listed), {}, false};
            } catch (const std::exception& e) {
                debugPrint(QStringLiteral("[LutService] 扫描外部 LUT 异常: ") +
                           QString::fromUtf8(e.what()));
            }
            return Built{listed, {}, false};
        });
    // Queued even when the worker is already done: then(this, ...) would run
    // the ending inside loadLuts(), finishing the load before its caller got it.
    work.then([this](const Built& built) {
        // The continuation may run on the worker's thread. Passing the result to the service's
        // thread means m_queue and m_running are used there only and need no lock. The result is
        // captured by value because the reference ends with the continuation.
        QMetaObject::invokeMethod(
            this, [this, built] { finishJob(built); }, Qt::QueuedConnection);
    });
}

void LutService::finishJob(const Built& built) {
    {
        // Stored before the promise finishes, so that whoever waits on the future finds the new
        // list. A scan leaves replacesCurves false and so keeps the present curve table.
        std::lock_guard lock(m_mutex);
        m_luts = built.luts;
        if (built.replacesCurves) m_curveTable = built.curveTable;
    }
    // The job is taken off the queue and m_running cleared before the promise finishes, because a
    // continuation may call loadLuts() at once. That call then finds a consistent queue and can
    // start its own job, and the startNext() below simply returns.
    Job done = std::move(m_queue.front());
    m_queue.pop_front();
    m_running = false;
    done.promise->finish();
    startNext();
}

LutService::Built LutService::buildAll(std::shared_ptr<const AssetSource> assets,
                                       const QString& directory) {
    Built built;
    // Set before the table is read: a full load whose table is missing or has no curve rows clears
    // the earlier one instead of keeping it.
    built.replacesCurves = true;
    const std::optional<QString> csv = assets->readText(kCurveTableAssetKey);
    if (!csv) {
        debugPrint(QStringLiteral("[LutService] 载入内置 CSV 失败: asset missing: ") +
                   kCurveTableAssetKey);
    } else {
        const auto [table, rows] = parseCurves(*csv);
        if (rows == 0) {
            debugPrint(QStringLiteral("[LutService] 载入内置 CSV 失败: no curve rows in ") +
                       kCurveTableAssetKey);
        } else {
            built.curveTable = table;
        }
    }

    QStringList keys;
    for (const QString& key : assets->keys()) {
        if (key.startsWith(kLutAssetPrefix) && key.toLower().endsWith(kCubeSuffix))
            keys.append(key);
    }
    // Sorted so that the order of the filters does not depend on the order in which the asset
    // source lists its keys.
    std::sort(keys.begin(), keys.end());
    for (const QString& key : keys) {
        const QString name = withoutCubeSuffix(key.section(QLatin1Char('/'), -1));
        if (name.toLower() == kDroneProfileName) {
            built.luts.append(std::make_shared<const LutEntry>(
                QStringLiteral("dji_mavic_4_pro"), QStringLiteral("DJI D-Log Rec.709"), key, true));
        } else {
            // The id comes from the full key, not the name, so it is the same at every load and a
            // stored choice can be matched again.
            built.luts.append(std::make_shared<const LutEntry>(
                QStringLiteral("asset_") + stableHash(key), name, key, true));
        }
    }
    // The built-in entries are passed in first, so an external file with the same name as one of
    // them is left out.
    built.luts = scanFolder(directory, built.luts);
    return built;
}

// Works on its own copy of the list and returns it extended; when the folder cannot be created or
// read, the list comes back unchanged.
QList<LutEntryPtr> LutService::scanFolder(const QString& directory, QList<LutEntryPtr> listed) {
    QDir dir(directory);
    if (!dir.exists() && !QDir().mkpath(directory)) {
        debugPrint(QStringLiteral("[LutService] 无法创建外部 LUT 目录: ") + directory);
        return listed;
    }
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    // An empty listing alone may just mean an empty folder, so readability decides whether it is
    // reported.
    if (files.isEmpty() && !dir.isReadable()) {
        debugPrint(QStringLiteral("[LutService] 扫描外部 LUT 异常: cannot read ") + directory);
        return listed;
    }
    for (const QFileInfo& file : files) {
        const QString path = file.filePath();
        if (!path.toLower().endsWith(kCubeSuffix)) continue;
        const QString name = withoutCubeSuffix(file.fileName());
        // Names are compared exactly, and against entries added earlier in this loop too.
        // "Warm.cube" and "Warm.CUBE" are both listed, as "Warm" and "Warm.CUBE", because only the
        // lower-case suffix is removed.
        const bool taken = std::any_of(listed.cbegin(), listed.cend(),
                                       [&](const LutEntryPtr& e) { return e->name == name; });
        if (taken) continue;
        listed.append(std::make_shared<const LutEntry>(QStringLiteral("ext_") + stableHash(path),
                                                       name, path, false));
    }
    return listed;
}

bool LutService::openLutFolder() {
    const QString directory = externalLutDirectory();
    QDir().mkpath(directory);
    std::function<bool(const QString&)> opener;
    {
        // The opener is copied under the lock but called after its release; an opener that called
        // back into the service would otherwise wait for a mutex its own thread holds.
        std::lock_guard lock(m_mutex);
        opener = m_openFolder;
    }
    const bool opened = opener(directory);
    if (!opened) debugPrint(QStringLiteral("[LutService] 无法打开外部 LUT 目录: ") + directory);
    return opened;
}

QFuture<LutCube> LutService::loadCube(const LutEntryPtr& entry) const {
    if (!entry) return QtFuture::makeReadyFuture(LutCube::fallback());
    if (const std::optional<LutCube> cached = entry->cube()) {
        return QtFuture::makeReadyFuture(*cached);
    }
    // The worker shares ownership of the entry, the asset source and the refused table, so all
    // three outlive the call even if the list is replaced or the source is changed meanwhile.
    return QtConcurrent::run([entry, assets = assets(), refused = m_refused]() -> LutCube {
        std::optional<QByteArray> text;
        // The external file as it was when read: its size and time of change.
        std::optional<QPair<qint64, qint64>> stamp;
        // Records the file as refused under the stamp taken before the read. If it changed during
        // the read, the next stamp differs and the file is read again. Built-in filters have no
        // stamp, so nothing is recorded for them.
        const auto remember = [&] {
            if (!stamp) return;
            std::lock_guard lock(refused->mutex);
            refused->stamps.insert(entry->path, *stamp);
        };
        if (entry->isAsset) {
            text = assets->read(entry->path);
            if (!text) {
                debugPrint(QStringLiteral("[LutService] 加载Cube异常 (asset missing: ") +
                           entry->path + QStringLiteral(")，降级保底"));
                return LutCube::fallback();
            }
        } else {
            QFile file(entry->path);
            if (!file.exists()) {
                debugPrint(QStringLiteral("[LutService] 外部LUT文件不存在: ") + entry->path +
                           QStringLiteral("，降级保底"));
                return LutCube::fallback();
            }
            const QFileInfo info(entry->path);
            stamp = qMakePair(info.size(), info.lastModified().toMSecsSinceEpoch());
            {
                std::lock_guard lock(refused->mutex);
                const auto it = refused->stamps.constFind(entry->path);
                if (it != refused->stamps.cend()) {
                    // An unchanged file is refused without being opened. A changed one loses its
                    // old record first, so that its new content is judged afresh.
                    if (*it == *stamp) return LutCube::fallback();
                    refused->stamps.erase(it);
                }
            }
            if (!file.open(QIODevice::ReadOnly)) {
                debugPrint(QStringLiteral("[LutService] 加载Cube异常 (") + file.errorString() +
                           QStringLiteral(")，降级保底"));
                return LutCube::fallback();
            }
            // The size read may still grow while the file is read.
            text =
                stamp->first > kMaxCubeFileBytes ? QByteArray() : file.read(kMaxCubeFileBytes + 1);
            // One byte more than the limit is requested above, so a file that grew after its size
            // was taken shows itself here: 16777217 bytes read against a limit of 16777216.
            if (stamp->first > kMaxCubeFileBytes || text->size() > kMaxCubeFileBytes) {
                debugPrint(QStringLiteral("[LutService] 加载Cube异常 (larger than %1 bytes: ")
                               .arg(kMaxCubeFileBytes) +
                           entry->path + QStringLiteral(")，降级保底"));
                remember();
                return LutCube::fallback();
            }
        }
        const std::optional<LutCube> cube = tryParseCube(*text);
        // Neither cached nor recorded, unlike the other broken texts, so the next call for this
        // entry reads the file again.
        if (!cube) {
            debugPrint(
                QStringLiteral("[LutService] 加载Cube异常 (LUT_3D_SIZE without a value in ") +
                entry->path + QStringLiteral(")，降级保底"));
            return LutCube::fallback();
        }
        // tryParseCube reports a broken text as a fallback cube, which is how it is recognised
        // here. The record is kept by path, so entries created by later loads find it as well.
        if (cube->isFallback()) remember();
        entry->cacheCube(*cube);
        return *cube;
    });
}

QList<float> LutService::parseCurveCsv(const QString& text) { return parseCurves(text).first; }

LutCube LutService::parseCube(const QString& text) { return parseCubeUtf8(text.toUtf8()); }

// Merges the two kinds of failure into the fallback; only loadCube needs to tell them apart.
LutCube LutService::parseCubeUtf8(QByteArrayView utf8) {
    return tryParseCube(utf8).value_or(LutCube::fallback());
}

// Each byte is mixed in by exclusive-or before the multiplication, and the product wraps at 64
// bits as the algorithm intends. Any change here would change the ids and orphan a stored choice.
QString LutService::stableHash(const QString& text) {
    quint64 hash = 14695981039346656037ull;
    for (const char byte : text.toUtf8()) {
        // The cast matters where char is signed: the byte 0xC3 would otherwise widen to a negative
        // number and flip the upper 56 bits of the hash as well.
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ull;
    }
    return QString::number(hash);
}

// A stored value of another type is treated like no value, so the caller has one case to handle.
std::optional<QString> LutService::lastSelectedFilterId() {
    try {
        return PreferenceStore::instance().getString(kLastSelectedFilterIdKey);
    } catch (const PreferenceTypeError&) {
        debugPrint(QStringLiteral("[LutService] last_selected_filter_id is not a text; ignored"));
        return std::nullopt;
    }
}

bool LutService::saveLastSelectedFilterId(const QString& id) {
    return PreferenceStore::instance().setString(kLastSelectedFilterIdKey, id);
}
