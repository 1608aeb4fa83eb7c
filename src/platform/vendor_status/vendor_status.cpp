// Our own stand-in for the printer vendors' status libraries, which exist
// for Windows only. One source builds both: with LUMORA_VENDORSTAT_DNP the
// nine functions of libCyStat64.so, with LUMORA_VENDORSTAT_CITIZEN the four of
// libCZ01Stat64.so. A port is the CUPS queue whose device URI (or name) is
// the port name; its status follows the queue's state reasons, then its
// state, and the remaining media its first marker level.
//
// The test build (LUMORA_VENDORSTAT_TEST_HOOKS) also reads a control file
// named by LUMORA_VENDORSTAT_CONTROL at every call, "key=value" lines:
//   port.standard, port.cv  a negative value: PortInitialize / CvInitialize fail with it
//   status                  the status code every status call answers
//   media                   the remaining media every media call answers
//   cutter                  what SetCutterMode answers (1 otherwise)
//   delay_ms                how long every call takes
// and appends one line per call to the file named by LUMORA_VENDORSTAT_LOG:
//   <library> <function>(<arguments>) = <answer> tid=<thread id>
// The libraries installed beside the booth answer from CUPS alone.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <cups/cups.h>

#ifdef LUMORA_VENDORSTAT_TEST_HOOKS
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

// C linkage keeps the plain names that dlsym looks up, and default visibility exports them even
// when a build hides its other symbols.
#define VENDORSTAT_EXPORT extern "C" __attribute__((visibility("default")))

#if defined(LUMORA_VENDORSTAT_DNP)
[[maybe_unused]] static const char kLibrary[] = "CyStat64";
#elif defined(LUMORA_VENDORSTAT_CITIZEN)
[[maybe_unused]] static const char kLibrary[] = "CZ01Stat64";
#else
#error "build with LUMORA_VENDORSTAT_DNP or LUMORA_VENDORSTAT_CITIZEN"
#endif

namespace {

// Status codes as the vendors' libraries answer them.
constexpr int32_t kIdle = 0x10001;
constexpr int32_t kPrinting = 0x10002;
constexpr int32_t kPaperEnd = 0x10008;
constexpr int32_t kRibbonEnd = 0x10010;
constexpr int32_t kCoverOpen = 0x20001;
constexpr int32_t kPaperJam = 0x20002;
// Failures: the queue is gone, stopped or refuses jobs.
constexpr int32_t kQueueGone = -1;
constexpr int32_t kQueueStopped = -2;
constexpr int32_t kQueueRejecting = -3;

// Guards g_ports and g_cutterModes. It is held for the table access only, not while the CUPS
// server is being asked, so a slow server does not block calls that need just the tables.
std::mutex g_mutex;
// Port number -> queue name.
std::vector<std::string> g_ports;

// One queue as a single server answer described it. The defaults stand for attributes the answer
// leaves out: idle, accepting jobs, no reasons and no known marker level.
struct Queue {
    std::string name;
    int state = IPP_PSTATE_IDLE;
    bool accepting = true;
    std::vector<std::string> reasons;
    std::optional<int> markerLevel;
};

// Converts zero-terminated UTF-16 to UTF-8, the form CUPS uses for names and URIs. Null gives an
// empty string, which openPort() turns away.
std::string utf8(const char16_t* text) {
    std::string out;
    if (!text) return out;
    for (const char16_t* p = text; *p; ++p) {
        uint32_t c = *p;
        // Reading p[1] stays in bounds: *p is not the terminator, so p[1] is at worst the
        // terminator itself.
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as
            // the four bytes F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(p[1]) - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            // For 0xE9 the two bytes are 0xC0 | 0x03 = 0xC3 and 0x80 | 0x29 = 0xA9.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The server's answer need not hold the types asked for: a value of
// another type, or an out-of-band one ("unknown", "no-value"), is as absent.
std::string textOf(ipp_attribute_t* attr, int element) {
    // The text belongs to the attribute, so it is copied out before ippDelete() frees the
    // response.
    const char* text = ippGetString(attr, element, nullptr);
    return text ? text : std::string();
}

// Guards the numeric reads: on a type mismatch the ipp getters answer 0, which would pass for an
// empty supply or for a queue that refuses jobs.
bool holds(ipp_attribute_t* attr, ipp_tag_t tag) { return ippGetValueTag(attr) == tag; }

// A fresh connection per call: the server the environment names may have
// changed since the last one.
http_t* connect() {
    // Null drops the server name CUPS remembers, so cupsServer() below works it out again.
    cupsSetServer(nullptr);
    // A blocking connection that gives up after 5000 ms and then answers null. The caller closes
    // it.
    return httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000,
                        nullptr);
}

// Every queue of the server with its device URI, or nothing when the server
// cannot be asked.
std::optional<std::vector<std::pair<Queue, std::string>>> listQueues() {
    http_t* http = connect();
    if (!http) return std::nullopt;
    static const char* const kRequested[] = {"printer-name",
                                             "device-uri",
                                             "printer-state",
                                             "printer-state-reasons",
                                             "printer-is-accepting-jobs",
                                             "marker-levels"};
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(sizeof kRequested / sizeof *kRequested), nullptr, kRequested);
    // cupsDoRequest() frees the request whether or not it succeeds, so only the response is left
    // to delete. The response does not depend on the connection, which can be closed first.
    ipp_t* response = cupsDoRequest(http, request, "/");
    httpClose(http);
    if (!response) return std::nullopt;

    std::vector<std::pair<Queue, std::string>> queues;
    Queue queue;
    std::string deviceUri;
    bool inRecord = false;
    // Stores the record gathered so far and resets for the next one. A record without a name is
    // dropped, because later calls look queues up by name. With no record open it adds nothing, so
    // several separators in a row do no harm.
    const auto close = [&] {
        if (inRecord && !queue.name.empty()) queues.emplace_back(queue, deviceUri);
        queue = Queue();
        deviceUri.clear();
        inRecord = false;
    };
    for (ipp_attribute_t* attr = ippFirstAttribute(response); attr;
         attr = ippNextAttribute(response)) {
        const char* name = ippGetName(attr);
        // The answer is one flat list in which a nameless separator divides one printer from the
        // next. The operation attributes at its front belong to another group and end up here too.
        if (ippGetGroupTag(attr) != IPP_TAG_PRINTER || !name) {
            close();
            continue;
        }
        inRecord = true;
        if (!strcmp(name, "printer-name")) {
            queue.name = textOf(attr, 0);
        } else if (!strcmp(name, "device-uri")) {
            deviceUri = textOf(attr, 0);
        } else if (!strcmp(name, "printer-state")) {
            if (holds(attr, IPP_TAG_ENUM)) queue.state = ippGetInteger(attr, 0);
        } else if (!strcmp(name, "printer-is-accepting-jobs")) {
            if (holds(attr, IPP_TAG_BOOLEAN)) queue.accepting = ippGetBoolean(attr, 0);
        } else if (!strcmp(name, "printer-state-reasons")) {
            for (int i = 0; i < ippGetCount(attr); ++i) {
                std::string reason = textOf(attr, i);
                if (!reason.empty()) queue.reasons.push_back(std::move(reason));
            }
        } else if (!strcmp(name, "marker-levels") && holds(attr, IPP_TAG_INTEGER)) {
            // The first level that is not negative counts: -1, 40, 80 gives 40. If all are
            // negative, markerLevel stays unset and queueMedia() answers -1.
            for (int i = 0; i < ippGetCount(attr); ++i) {
                const int level = ippGetInteger(attr, i);
                if (level >= 0) {
                    queue.markerLevel = level;
                    break;
                }
            }
        }
    }
    // No separator need follow the last printer, so its record is stored here.
    close();
    ippDelete(response);
    return queues;
}

// The queue whose name is port, or (byDeviceUri) whose device URI is port.
std::optional<Queue> findQueue(const std::string& port, bool byDeviceUri) {
    // A server that cannot be asked and a port that matches no queue both end as nothing, so
    // callers treat the two alike.
    const auto queues = listQueues();
    if (!queues) return std::nullopt;
    // URIs are compared over the whole list before names are, so a queue that merely bears the
    // port's text as its name does not win over the one with that URI. Lookups by stored queue
    // name find nothing in this pass.
    for (const auto& [queue, deviceUri] : *queues) {
        if (byDeviceUri && !deviceUri.empty() && deviceUri == port) return queue;
    }
    for (const auto& [queue, deviceUri] : *queues) {
        if (queue.name == port) return queue;
    }
    return std::nullopt;
}

// The order of the tests is the ranking, with a specific reason ahead of the general state: a
// stopped queue that reports media-empty answers kPaperEnd, not kQueueStopped.
int32_t statusOf(const std::optional<Queue>& queue) {
    if (!queue) return kQueueGone;
    // Compares prefixes because a state reason may carry a severity suffix: media-empty-error and
    // media-empty-warning both count as media-empty.
    const auto has = [&](const char* prefix) {
        for (const std::string& reason : queue->reasons) {
            if (reason.rfind(prefix, 0) == 0) return true;
        }
        return false;
    };
    if (has("media-empty") || has("media-needed")) return kPaperEnd;
    if (has("marker-supply-empty") || has("toner-empty")) return kRibbonEnd;
    if (has("cover-open") || has("door-open")) return kCoverOpen;
    if (has("media-jam")) return kPaperJam;
    if (queue->state == IPP_PSTATE_STOPPED) return kQueueStopped;
    // Comes before the processing test, so a queue that is still printing but takes no new jobs
    // answers kQueueRejecting.
    if (!queue->accepting) return kQueueRejecting;
    if (queue->state == IPP_PSTATE_PROCESSING) return kPrinting;
    return kIdle;
}

// Answers a copy of the name, because another thread may grow g_ports, and so move its strings,
// once the lock is released. A negative or unopened port gives nothing.
std::optional<std::string> portQueue(int32_t port) {
    std::lock_guard lock(g_mutex);
    if (port < 0 || size_t(port) >= g_ports.size()) return std::nullopt;
    return g_ports[size_t(port)];
}

// Answers the queue's index in g_ports, which is the port number the other functions take. Entries
// are not removed, so a number keeps its meaning while the library stays loaded.
int32_t openPort(const char16_t* portName) {
    const std::string port = utf8(portName);
    if (port.empty()) return -1;
    const std::optional<Queue> queue = findQueue(port, true);
    if (!queue) return -1;
    // Taken only after the server has answered. The search and the push_back share this one lock,
    // so two threads opening the same queue at once cannot enter it twice.
    std::lock_guard lock(g_mutex);
    for (size_t i = 0; i < g_ports.size(); ++i) {
        // Opening a queue again answers its first number, even if one call gave the device URI and
        // the other the queue name.
        if (g_ports[i] == queue->name) return int32_t(i);
    }
    // Port numbers therefore run from 0 to 63, the range recordCutter() accepts.
    if (g_ports.size() >= 64) return -1;
    g_ports.push_back(queue->name);
    return int32_t(g_ports.size() - 1);
}

// Asks the server anew on each call, so the status follows the queue as it is now. A queue deleted
// since its port was opened answers kQueueGone.
int32_t queueStatus(int32_t port) {
    const std::optional<std::string> name = portQueue(port);
    if (!name) return kQueueGone;
    return statusOf(findQueue(*name, false));
}

// Answers -1 for an unopened port, a vanished queue or an unknown level, which keeps 0 free as a
// real reading. It is marked as possibly unused because the OMIT switches can leave out the
// functions that call it.
[[maybe_unused]] int32_t queueMedia(int32_t port) {
    const std::optional<std::string> name = portQueue(port);
    if (!name) return -1;
    const std::optional<Queue> queue = findQueue(*name, false);
    return queue && queue->markerLevel ? *queue->markerLevel : -1;
}

#ifdef LUMORA_VENDORSTAT_TEST_HOOKS

// The file is read afresh each time, so a test can change the answers between two calls. No path
// or an unreadable file gives an empty map, and the last line for a key wins.
std::map<std::string, long long> control() {
    std::map<std::string, long long> values;
    const char* path = getenv("LUMORA_VENDORSTAT_CONTROL");
    if (!path || !*path) return values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        char* end = nullptr;
        // Base 0 accepts decimal, hexadecimal with 0x and octal with a leading 0, so
        // status=0x10008 is stored as 65544. A value that does not start with a number is skipped.
        const long long number = strtoll(value.c_str(), &end, 0);
        if (end != value.c_str()) values[key] = number;
    }
    return values;
}

std::optional<long long> controlValue(const char* key) {
    const auto values = control();
    const auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

void delay() {
    if (const auto ms = controlValue("delay_ms"); ms && *ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
    }
}

// Logging is best effort: without a path, or when the file cannot be opened, the call's answer
// stays the same.
void logCall(const char* function, const std::string& arguments, long long answer) {
    const char* path = getenv("LUMORA_VENDORSTAT_LOG");
    if (!path || !*path) return;
    char line[1024];
    // snprintf answers the length the full line would have had, which may exceed the buffer, so
    // the write below caps it at 1023 bytes.
    const int n = snprintf(line, sizeof line, "%s %s(%s) = %lld tid=%ld\n", kLibrary, function,
                           arguments.c_str(), answer, long(syscall(SYS_gettid)));
    if (n <= 0) return;
    // O_APPEND puts each write at the file's current end, so several processes or both libraries
    // can share one log.
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write per line: lines of concurrent calls never interleave.
    ssize_t written = write(fd, line, size_t(n < int(sizeof line) ? n : int(sizeof line) - 1));
    (void)written;
    close(fd);
}

std::string quoted(const char16_t* text) { return "\"" + utf8(text) + "\""; }

// The given answer stands unless the control file holds the key. Callers pass the result of
// queueStatus() or queueMedia(), so CUPS is asked even when its answer is then replaced.
int32_t overridden(const char* key, int32_t answer) {
    if (const auto value = controlValue(key)) return int32_t(*value);
    return answer;
}

// Only a negative value takes effect, as a failed open. Zero or more falls through to openPort(),
// so the file cannot hand out a port number that g_ports does not hold.
int32_t portOverride(const char* key, const char16_t* portName) {
    if (const auto value = controlValue(key); value && *value < 0) return int32_t(*value);
    return openPort(portName);
}

// The exported functions are written once against these macros. Here they pass through the control
// file and the log; in the other branch they come down to the plain calls.
#define VS_BEGIN() delay()
#define VS_LOG(fn, args, answer) logCall(fn, args, answer)
#define VS_STATUS(port) overridden("status", queueStatus(port))
#define VS_MEDIA(port) overridden("media", queueMedia(port))
#define VS_OPEN(key, name) portOverride(key, name)
#define VS_CUTTER() overridden("cutter", 1)

#else

#define VS_BEGIN() ((void)0)
// The preprocessor drops the arguments, so the text that quoted() and std::to_string() would make
// for the log is not built.
#define VS_LOG(fn, args, answer) ((void)0)
#define VS_STATUS(port) queueStatus(port)
#define VS_MEDIA(port) queueMedia(port)
#define VS_OPEN(key, name) openPort(name)
#define VS_CUTTER() 1

#endif

// What SetCutterMode was last asked, per port.
std::vector<uint32_t> g_cutterModes;

void recordCutter(int32_t port, uint32_t mode) {
    std::lock_guard lock(g_mutex);
    if (port < 0 || port >= 64) return;
    // Grows the table up to this port: port 3 on an empty table gives four entries, with 0 for
    // ports 0 to 2.
    if (g_cutterModes.size() <= size_t(port)) g_cutterModes.resize(size_t(port) + 1, 0);
    g_cutterModes[size_t(port)] = mode;
}

}  // namespace

#ifndef LUMORA_VENDORSTAT_OMIT_PortInitialize
// Has to come before the calls that take a port: they accept only numbers already entered in
// g_ports. A negative answer means the open failed.
VENDORSTAT_EXPORT int32_t PortInitialize(const char16_t* portName) {
    VS_BEGIN();
    const int32_t port = VS_OPEN("port.standard", portName);
    VS_LOG("PortInitialize", quoted(portName), port);
    return port;
}
#endif

#ifndef LUMORA_VENDORSTAT_OMIT_GetStatus
VENDORSTAT_EXPORT int32_t GetStatus(int32_t port) {
    VS_BEGIN();
    // The port is checked ahead of the macro, so a status set in the control file does not make an
    // unopened port look alive.
    const int32_t status = portQueue(port) ? VS_STATUS(port) : kQueueGone;
    VS_LOG("GetStatus", std::to_string(port), status);
    return status;
}
#endif

#ifndef LUMORA_VENDORSTAT_OMIT_SetCutterMode
VENDORSTAT_EXPORT int32_t SetCutterMode(int32_t port, uint32_t mode) {
    VS_BEGIN();
    // Stays 0 for an unopened port, whose mode is not recorded either.
    int32_t answer = 0;
    if (portQueue(port)) {
        recordCutter(port, mode);
        answer = VS_CUTTER();
    }
    VS_LOG("SetCutterMode", std::to_string(port) + ", " + std::to_string(mode), answer);
    return answer;
}
#endif

#if defined(LUMORA_VENDORSTAT_DNP)

#ifndef LUMORA_VENDORSTAT_OMIT_CvInitialize
// Shares g_ports with PortInitialize, so both answer the same number for the same queue. The
// separate control key lets a test fail one of them and not the other.
VENDORSTAT_EXPORT int32_t CvInitialize(const char16_t* portName) {
    VS_BEGIN();
    const int32_t port = VS_OPEN("port.cv", portName);
    VS_LOG("CvInitialize", quoted(portName), port);
    return port;
}
#endif

#ifndef LUMORA_VENDORSTAT_OMIT_CvGetStatus
// The value argument has no effect on the answer, which is worked out just as in GetStatus.
VENDORSTAT_EXPORT int32_t CvGetStatus(int32_t port, int32_t value) {
    VS_BEGIN();
    const int32_t status = portQueue(port) ? VS_STATUS(port) : kQueueGone;
    VS_LOG("CvGetStatus", std::to_string(port) + ", " + std::to_string(value), status);
    return status;
}
#endif

#ifndef LUMORA_VENDORSTAT_OMIT_GetMediaCounter_R
// This function, GetPQTY and GetMediaCounter all answer the queue's one marker level, so they
// differ only if it changes between calls.
VENDORSTAT_EXPORT int32_t GetMediaCounter_R(int32_t port) {
    VS_BEGIN();
    const int32_t media = portQueue(port) ? VS_MEDIA(port) : -1;
    VS_LOG("GetMediaCounter_R", std::to_string(port), media);
    return media;
}
#endif

#ifndef LUMORA_VENDORSTAT_OMIT_GetPQTY
VENDORSTAT_EXPORT int32_t GetPQTY(int32_t port) {
    VS_BEGIN();
    const int32_t media = portQueue(port) ? VS_MEDIA(port) : -1;
    VS_LOG("GetPQTY", std::to_string(port), media);
    return media;
}
#endif

#ifndef LUMORA_VENDORSTAT_OMIT_GetMediaCounter
VENDORSTAT_EXPORT int32_t GetMediaCounter(int32_t port) {
    VS_BEGIN();
    const int32_t media = portQueue(port) ? VS_MEDIA(port) : -1;
    VS_LOG("GetMediaCounter", std::to_string(port), media);
    return media;
}
#endif

#ifndef LUMORA_VENDORSTAT_OMIT_SetCommand
VENDORSTAT_EXPORT int32_t SetCommand(int32_t port, const uint8_t* bytes, uint32_t length) {
    VS_BEGIN();
    // Nothing is sent to the printer; only the arguments are judged. Null with length 0 passes as
    // an empty command, while null with length 5 answers 0, as an unopened port does.
    const int32_t answer = portQueue(port) && (bytes || length == 0) ? 1 : 0;
    VS_LOG("SetCommand", std::to_string(port) + ", " + std::to_string(length) + " bytes", answer);
    return answer;
}
#endif

#else  // Citizen

#ifndef LUMORA_VENDORSTAT_OMIT_GetMediaCounter
// The other branch defines a function of this same name, so the two builds must stay separate
// libraries.
VENDORSTAT_EXPORT int32_t GetMediaCounter(int32_t port) {
    VS_BEGIN();
    const int32_t media = portQueue(port) ? VS_MEDIA(port) : -1;
    VS_LOG("GetMediaCounter", std::to_string(port), media);
    return media;
}
#endif

#endif
