// A stand-in for the camera vendor's SDK library: the 23 functions the
// booth's Canon worker uses, with a scripted camera behind them. Written from
// the calls and values the worker makes; its own declarations, so a mismatch
// with the booth's shows up as a failing test rather than hiding behind a
// shared header.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>
#include <turbojpeg.h>
#include <unistd.h>

#include "fake_edsdk_control.h"

// Simulates one scripted camera driver in memory: a JSON scenario sets the result codes, event
// timing and pictures, and the code records what the caller does for a JSON report. The Eds
// functions go through enter first, then lock the shared State and work on handles that make
// creates and find checks. An accepted shot becomes a scheduled event, which EdsGetEvent counts
// down and hands to the registered handler as a new item to download and release. A caller
// initializes, takes a camera from a list and opens its session before commands or live frames
// work. The fake_edsdk functions change or read the same State without being counted as calls.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Error = std::uint32_t;
using Json = nlohmann::json;

constexpr Error kOk = 0;
constexpr Error kErrInternal = 0x00000002;
constexpr Error kErrInvalidHandle = 0x00000061;
constexpr Error kErrInvalidParameter = 0x00000060;
constexpr Error kErrFileOpen = 0x00000024;

// EdsSetCapacity takes this by value, so the order and width of the three fields have to match the
// struct the caller passes.
struct Capacity {
    std::int32_t numberOfFreeClusters;
    std::int32_t bytesPerSector;
    std::int32_t reset;
};

using Handler = Error (*)(std::uint32_t event, void* item, void* context);

enum class Kind { list, camera, memoryStream, fileStream, evfImage, item };

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::list:
            return "list";
        case Kind::camera:
            return "camera";
        case Kind::memoryStream:
            return "memoryStream";
        case Kind::fileStream:
            return "fileStream";
        case Kind::evfImage:
            return "evfImage";
        case Kind::item:
            return "item";
    }
    return "?";
}

// What a handle points at. One struct serves the different kinds, with the trailing comments
// saying which kind uses a field; the caller owns the handle until EdsRelease.
struct Object {
    Kind kind;
    bool sessionOpen = false;         // camera
    std::vector<unsigned char> data;  // memory stream; item: the picture
    std::FILE* file = nullptr;        // file stream
    std::string path;                 // file stream
    // Borrowed, not owned: the stream can be released before the image, so EdsDownloadEvfImage
    // looks it up in State::live before writing through it.
    Object* stream = nullptr;         // evf image
    int itemNumber = 0;               // item
    std::string origin;               // item
};

// The defaults describe a working camera: one body, success codes throughout, and a transfer event
// on the third poll after a shot. A key left out of the JSON keeps its default.
struct Scenario {
    Error initCode = 0;
    int cameras = 1;
    Error listCode = 0;
    Error sessionCode = 0;
    // One code per command 0, in order, with the last one repeating. It must not be empty, because
    // EdsSendCommand indexes with size() - 1; applyScenario puts {0} in place of an empty list.
    std::vector<Error> takePictureCodes{0};
    Error pressCode = 0;
    // Counts EdsGetEvent calls, not time. 0 and 1 both mean the next poll; a negative number means
    // the event never comes.
    int eventAfterPolls = 3;
    // Per accepted shot, in order; eventAfterPolls after the list ends.
    std::vector<int> eventAfterPollsPerShot;
    std::uint32_t pictureEvent = 0x208;
    Error liveViewCode = 0;
    Error evfCode = 0;
    Error downloadCode = 0;
    std::string hangOn;
    int frameWidth = 320, frameHeight = 240;
    int pictureWidth = 640, pictureHeight = 480;
    std::string frameJpeg, pictureJpeg;
    std::vector<std::string> pictureJpegs;
};

struct ScheduledEvent {
    int pollsLeft;
    std::uint32_t event;
    std::string origin;
};

// The mutex guards the fields below it. It is not recursive, so helpers that take a State& expect
// the caller to hold it, while enter and ensureConfigured lock it themselves and must be called
// without it.
struct State {
    std::mutex mutex;
    Scenario scenario;
    // The handles created and not yet released. A handle is looked up here before it is
    // dereferenced, and what remains shows up as liveRefs in the report.
    std::set<Object*> live;
    std::map<std::string, int> calls;
    std::set<long> threads;
    bool initialized = false;
    int terminations = 0;
    int framesDelivered = 0;
    int shutterCommands = 0;
    int acceptedShots = 0;
    size_t takePictureIndex = 0;
    Json commands = Json::array();
    int itemCounter = 0;
    Handler handler = nullptr;
    void* handlerContext = nullptr;
    std::vector<ScheduledEvent> scheduled;
    Json downloads = Json::array();
    Json propertyWrites = Json::array();
    Json capacity = Json::array();
    std::vector<unsigned char> frame;
    // From "pictureJpegs", else "pictureJpeg": one after another, round.
    std::vector<std::vector<unsigned char>> pictures;
    // Holds the text fake_edsdk_report returns a pointer to, so it must outlive that call.
    std::string report;
};

State& state() {
    static State* s = new State;  // never destroyed: a hung worker may still be inside
    return *s;
}

// Atomics outside the mutex, because a hanging call waits on them without holding the lock; other
// threads can still call in, read the report and release the hang.
std::atomic<bool> g_hangReleased{false};
std::atomic<int> g_hung{0};

// A file that cannot be opened gives an empty vector, not an error.
std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A JPEG of a colour gradient, with a comment segment carrying text.
std::vector<unsigned char> makeJpeg(int width, int height, int hue, const std::string& comment) {
    // The size_t cast comes first so the product is computed in size_t rather than int.
    std::vector<unsigned char> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &rgb[(size_t(y) * width + x) * 3];
            // Red runs left to right, shifted by hue and wrapped: with width 320 and hue 40 the
            // last column is (255 + 40) % 256 = 39. The max(1, ...) keeps a picture one pixel wide
            // from dividing by zero.
            p[0] = static_cast<unsigned char>((x * 255 / std::max(1, width - 1) + hue) % 256);
            p[1] = static_cast<unsigned char>(y * 255 / std::max(1, height - 1));
            // Blue is the same over the whole picture and tells items apart: item 1 has hue 37 and
            // blue 111, item 2 has hue 74 and blue 222.
            p[2] = static_cast<unsigned char>((hue * 3) % 256);
        }
    }
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<unsigned char> jpeg;
    // The pitch of 0 means tightly packed rows, as rgb is laid out. With out null, TurboJPEG
    // allocates the buffer, which is why it goes back through tjFree. On failure jpeg stays empty.
    if (handle && tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &out, &size,
                              TJSAMP_420, 85, TJFLAG_FASTDCT) == 0) {
        jpeg.assign(out, out + size);
    }
    if (out) tjFree(out);
    if (handle) tjDestroy(handle);
    if (jpeg.size() > 2 && !comment.empty() && comment.size() < 60000) {
        // A JPEG segment length counts its own two bytes, high byte first: "fake-edsdk frame" has
        // 16 characters, so the length is 18, stored as 00 12. The bound of 60000 above keeps it
        // within 16 bits.
        const size_t length = comment.size() + 2;
        std::vector<unsigned char> segment{0xFF, 0xFE, static_cast<unsigned char>(length >> 8),
                                           static_cast<unsigned char>(length & 0xFF)};
        segment.insert(segment.end(), comment.begin(), comment.end());
        // Offset 2 is just behind the start-of-image marker, which has to stay first in the file.
        jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    }
    return jpeg;
}

// Replaces the scenario and clears the records of the previous one. Live handles, the initialized
// flag, the event handler and the item counter are kept, so item numbers go on across scenarios.
// The caller holds the mutex.
void applyScenario(State& s, const Json& j) {
    // The values are read into a local first: a key of the wrong type throws before anything in
    // State has changed.
    Scenario sc;
    sc.initCode = j.value("initCode", sc.initCode);
    sc.cameras = j.value("cameras", sc.cameras);
    sc.listCode = j.value("listCode", sc.listCode);
    sc.sessionCode = j.value("sessionCode", sc.sessionCode);
    if (j.contains("takePictureCodes"))
        sc.takePictureCodes = j.at("takePictureCodes").get<std::vector<Error>>();
    if (sc.takePictureCodes.empty()) sc.takePictureCodes = {0};
    sc.pressCode = j.value("pressCode", sc.pressCode);
    sc.eventAfterPolls = j.value("eventAfterPolls", sc.eventAfterPolls);
    if (j.contains("eventAfterPollsPerShot")) {
        sc.eventAfterPollsPerShot = j.at("eventAfterPollsPerShot").get<std::vector<int>>();
    }
    sc.pictureEvent = j.value("pictureEvent", sc.pictureEvent);
    sc.liveViewCode = j.value("liveViewCode", sc.liveViewCode);
    sc.evfCode = j.value("evfCode", sc.evfCode);
    sc.downloadCode = j.value("downloadCode", sc.downloadCode);
    sc.hangOn = j.value("hangOn", sc.hangOn);
    if (j.contains("frameSize")) {
        sc.frameWidth = j.at("frameSize").at(0).get<int>();
        sc.frameHeight = j.at("frameSize").at(1).get<int>();
    }
    if (j.contains("pictureSize")) {
        sc.pictureWidth = j.at("pictureSize").at(0).get<int>();
        sc.pictureHeight = j.at("pictureSize").at(1).get<int>();
    }
    sc.frameJpeg = j.value("frameJpeg", sc.frameJpeg);
    sc.pictureJpeg = j.value("pictureJpeg", sc.pictureJpeg);
    if (j.contains("pictureJpegs")) sc.pictureJpegs = j.at("pictureJpegs").get<std::vector<std::string>>();

    s.scenario = sc;
    s.calls.clear();
    s.threads.clear();
    s.terminations = 0;
    s.framesDelivered = 0;
    s.shutterCommands = 0;
    s.acceptedShots = 0;
    s.takePictureIndex = 0;
    s.commands = Json::array();
    s.scheduled.clear();
    s.downloads = Json::array();
    s.propertyWrites = Json::array();
    s.capacity = Json::array();
    // Built once per scenario; each live view download then delivers these same bytes.
    s.frame = sc.frameJpeg.empty() ? makeJpeg(sc.frameWidth, sc.frameHeight, 40, "fake-edsdk frame")
                                   : readFile(sc.frameJpeg);
    s.pictures.clear();
    for (const std::string& file : sc.pictureJpegs) s.pictures.push_back(readFile(file));
    // The single picture counts only when the list gave none.
    if (s.pictures.empty() && !sc.pictureJpeg.empty()) s.pictures.push_back(readFile(sc.pictureJpeg));
    // Arms hangOn again after an earlier release; enter ignores hangOn while this flag is set.
    g_hangReleased = false;
}

// Applies the scenario file named by FAKE_EDSDK_SCENARIO, once per process, at the first call of
// any entry point. Without the variable, or when the file does not parse, the defaults apply.
void ensureConfigured() {
    static std::once_flag once;
    std::call_once(once, [] {
        State& s = state();
        std::lock_guard lock(s.mutex);
        Json scenario = Json::object();
        if (const char* file = std::getenv("FAKE_EDSDK_SCENARIO"); file && *file) {
            std::ifstream in(file);
            try {
                scenario = Json::parse(in);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "[fake-edsdk] cannot read scenario %s: %s\n", file, e.what());
            }
        }
        applyScenario(s, scenario);
    });
}

// Every SDK entry: counts the call, notes the thread, and blocks when the
// scenario says this function hangs.
void enter(const char* name) {
    ensureConfigured();
    State& s = state();
    bool hang = false;
    {
        // The lock covers only the bookkeeping. It has to be gone before the wait below, and
        // before the calling function takes the same mutex itself.
        std::lock_guard lock(s.mutex);
        // Counted before the arguments are checked, so refused and hanging calls are in the count
        // too.
        ++s.calls[name];
        s.threads.insert(long(gettid()));
        hang = !s.scenario.hangOn.empty() && s.scenario.hangOn == name && !g_hangReleased;
    }
    if (hang) {
        // Lets the report show how many threads are stuck at this moment; the count drops again
        // once they are released.
        ++g_hung;
        while (!g_hangReleased) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --g_hung;
    }
}

Object* make(State& s, Kind kind) {
    auto* object = new Object;
    object->kind = kind;
    s.live.insert(object);
    return object;
}

// Returns null for a null, released or wrong-kind handle. Membership in live is tested before kind
// is read, since a released object must not be dereferenced.
Object* find(State& s, void* ref, Kind kind) {
    auto* object = static_cast<Object*>(ref);
    if (!object || !s.live.count(object) || object->kind != kind) return nullptr;
    return object;
}

// A shot the camera accepted: its transfer event comes after some polls.
void scheduleShot(State& s) {
    // The shot is numbered even when its event is suppressed below, so later shots keep their own
    // entry of the list. With [1, -1, 4], shot 2 sends nothing and shot 3 still waits 4 polls.
    const size_t shot = size_t(s.acceptedShots++);
    const auto& perShot = s.scenario.eventAfterPollsPerShot;
    const int polls = shot < perShot.size() ? perShot[shot] : s.scenario.eventAfterPolls;
    if (polls < 0) return;
    s.scheduled.push_back({polls, s.scenario.pictureEvent, "shutter#" + std::to_string(shot + 1)});
}

}  // namespace

// ---- the SDK ---------------------------------------------------------------

FAKE_EXPORT Error EdsInitializeSDK() {
    enter("EdsInitializeSDK");
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.scenario.initCode != 0) return s.scenario.initCode;
    s.initialized = true;
    return kOk;
}

// Succeeds even when not initialized, but counts only terminations that ended an initialized
// state. Live handles are not freed here, so those the caller forgot still appear in the report.
FAKE_EXPORT Error EdsTerminateSDK() {
    enter("EdsTerminateSDK");
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.initialized) ++s.terminations;
    s.initialized = false;
    s.handler = nullptr;
    s.handlerContext = nullptr;
    return kOk;
}

FAKE_EXPORT Error EdsGetCameraList(void** outList) {
    enter("EdsGetCameraList");
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!outList) return kErrInvalidParameter;
    if (!s.initialized) return kErrInternal;
    if (s.scenario.listCode != 0) return s.scenario.listCode;
    *outList = make(s, Kind::list);
    return kOk;
}

FAKE_EXPORT Error EdsGetChildCount(void* list, std::uint32_t* outCount) {
    enter("EdsGetChildCount");
    State& s = state();
    std::lock_guard lock(s.mutex);
    // A null outCount is reported with the same code as a bad list handle.
    if (!find(s, list, Kind::list) || !outCount) return kErrInvalidHandle;
    *outCount = std::uint32_t(std::max(0, s.scenario.cameras));
    return kOk;
}

FAKE_EXPORT Error EdsGetChildAtIndex(void* list, std::int32_t index, void** outChild) {
    enter("EdsGetChildAtIndex");
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!find(s, list, Kind::list) || !outChild) return kErrInvalidHandle;
    // Each call that passes makes a new camera object, even for the same index. The open session
    // belongs to that handle, so a second handle needs its own EdsOpenSession.
    if (index < 0 || index >= s.scenario.cameras) return kErrInvalidParameter;
    *outChild = make(s, Kind::camera);
    return kOk;
}

FAKE_EXPORT Error EdsOpenSession(void* camera) {
    enter("EdsOpenSession");
    State& s = state();
    std::lock_guard lock(s.mutex);
    Object* c = find(s, camera, Kind::camera);
    if (!c) return kErrInvalidHandle;
    if (s.scenario.sessionCode != 0) return s.scenario.sessionCode;
    c->sessionOpen = true;
    return kOk;
}

FAKE_EXPORT Error EdsCloseSession(void* camera) {
    enter("EdsCloseSession");
    State& s = state();
    std::lock_guard lock(s.mutex);
    Object* c = find(s, camera, Kind::camera);
    if (!c) return kErrInvalidHandle;
    c->sessionOpen = false;
    return kOk;
}

// Handles carry no reference count: one release destroys the object, whatever its kind. That
// includes the items passed to the event handler, which the receiver has to release.
FAKE_EXPORT Error EdsRelease(void* ref) {
    enter("EdsRelease");
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto* object = static_cast<Object*>(ref);
    if (!object || !s.live.count(object)) return kErrInvalidHandle;
    // Closing the file here ends a file stream; no other function closes it.
    if (object->file) std::fclose(object->file);
    s.live.erase(object);
    delete object;
    return kOk;
}

FAKE_EXPORT Error EdsSendCommand(void* camera, std::uint32_t command, std::int32_t parameter) {
    enter("EdsSendCommand");
    State& s = state();
    std::lock_guard lock(s.mutex);
    Object* c = find(s, camera, Kind::camera);
    if (!c || !c->sessionOpen) return kErrInvalidHandle;
    // Recorded before the result is known, so refused commands are listed as well. The log stops
    // at 1000 entries, while shutterCommands goes on counting.
    if (s.commands.size() < 1000) s.commands.push_back({command, parameter});
    if (command == 0) {
        ++s.shutterCommands;
        const auto& codes = s.scenario.takePictureCodes;
        // With codes [5, 0], the first command returns 5, and the second and each later one return
        // 0, because the index is held at the last entry.
        const Error code = codes[std::min(s.takePictureIndex, codes.size() - 1)];
        ++s.takePictureIndex;
        if (code == 0) scheduleShot(s);
        return code;
    }
    // This pair has its own result code and schedules a shot like command 0, but neither raises
    // shutterCommands nor uses up an entry of takePictureCodes. Other commands are recorded and
    // succeed.
    if (command == 4 && parameter == 3) {
        if (s.scenario.pressCode == 0) scheduleShot(s);
        return s.scenario.pressCode;
    }
    return kOk;
}

FAKE_EXPORT Error EdsSetPropertyData(void* camera, std::uint32_t propertyId, std::int32_t parameter,
                                     std::int32_t size, const void* data) {
    enter("EdsSetPropertyData");
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!find(s, camera, Kind::camera) || !data || size < 4) return kErrInvalidParameter;
    std::int32_t value = 0;
    // Copies exactly four bytes, hence the size check above, and makes no assumption about the
    // alignment of data.
    std::memcpy(&value, data, sizeof value);
    if (s.propertyWrites.size() < 1000) s.propertyWrites.push_back({propertyId, parameter, value});
    // Only this write can be refused by the scenario, and it is already in propertyWrites by then.
    if (propertyId == 0x500 && value == 2) return s.scenario.liveViewCode;
    return kOk;
}

FAKE_EXPORT Error EdsGetPropertyData(void* camera, std::uint32_t propertyId, std::int32_t parameter,
                                     std::int32_t size, void* data) {
    enter("EdsGetPropertyData");
    (void)propertyId;
    (void)parameter;
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!find(s, camera, Kind::camera) || !data || size < 0) return kErrInvalidParameter;
    // Reads give zeros whatever was written before: EdsSetPropertyData records values but does not
    // store them for reading.
    std::memset(data, 0, size_t(size));
    return kOk;
}

FAKE_EXPORT Error EdsCreateMemoryStream(std::uint64_t size, void** outStream) {
    enter("EdsCreateMemoryStream");
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!outStream) return kErrInvalidParameter;
    Object* stream = make(s, Kind::memoryStream);
    // The size is only a hint for reserving memory, capped at 1 MiB; the stream's length stays 0
    // until a frame is downloaded into it.
    stream->data.reserve(size_t(std::min<std::uint64_t>(size, 1 << 20)));
    *outStream = stream;
    return kOk;
}

FAKE_EXPORT Error EdsCreateEvfImageRef(void* stream, void** outImage) {
    enter("EdsCreateEvfImageRef");
    State& s = state();
    std::lock_guard lock(s.mutex);
    Object* st = find(s, stream, Kind::memoryStream);
    if (!st || !outImage) return kErrInvalidHandle;
    Object* image = make(s, Kind::evfImage);
    image->stream = st;
    *outImage = image;
    return kOk;
}

FAKE_EXPORT Error EdsDownloadEvfImage(void* camera, void* image) {
    enter("EdsDownloadEvfImage");
    State& s = state();
    std::lock_guard lock(s.mutex);
    Object* c = find(s, camera, Kind::camera);
    Object* evf = find(s, image, Kind::evfImage);
    // The session must be open on this very handle, and the stream the image was made from must
    // still be live.
    if (!c || !c->sessionOpen || !evf || !s.live.count(evf->stream)) return kErrInvalidHandle;
    if (s.scenario.evfCode != 0) return s.scenario.evfCode;
    // Replaces the stream's contents, so a pointer obtained earlier from EdsGetPointer may no
    // longer be valid and has to be fetched again after each frame.
    evf->stream->data = s.frame;
    ++s.framesDelivered;
    return kOk;
}

// The pointer goes into the stream's own buffer and is not a copy: it holds until the next frame
// is downloaded or the stream is released. An empty stream gives null with kOk.
FAKE_EXPORT Error EdsGetPointer(void* stream, void** outPointer) {
    enter("EdsGetPointer");
    State& s = state();
    std::lock_guard lock(s.mutex);
    Object* st = find(s, stream, Kind::memoryStream);
    if (!st || !outPointer) return kErrInvalidHandle;
    *outPointer = st->data.empty() ? nullptr : st->data.data();
    return kOk;
}

FAKE_EXPORT Error EdsGetLength(void* stream, std::uint64_t* outLength) {
    enter("EdsGetLength");
    State& s = state();
    std::lock_guard lock(s.mutex);
    Object* st = find(s, stream, Kind::memoryStream);
    if (!st || !outLength) return kErrInvalidHandle;
    *outLength = st->data.size();
    return kOk;
}

FAKE_EXPORT Error EdsCreateFileStream(const char* path, std::uint32_t disposition,
                                      std::uint32_t access, void** outStream) {
    enter("EdsCreateFileStream");
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Only this one combination of disposition and access is accepted. The file is then opened
    // with "wb", which empties an existing one.
    if (!path || !outStream || disposition != 1 || access != 2) return kErrInvalidParameter;
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return kErrFileOpen;
    Object* stream = make(s, Kind::fileStream);
    stream->file = file;
    stream->path = path;
    *outStream = stream;
    return kOk;
}

FAKE_EXPORT Error EdsDownload(void* item, std::uint64_t size, void* stream) {
    enter("EdsDownload");
    State& s = state();
    std::lock_guard lock(s.mutex);
    Object* it = find(s, item, Kind::item);
    Object* st = find(s, stream, Kind::fileStream);
    if (!it || !st || !st->file) return kErrInvalidHandle;
    // Returns before anything is written, so a scripted failure leaves behind the empty file that
    // EdsCreateFileStream created.
    if (s.scenario.downloadCode != 0) return s.scenario.downloadCode;
    // Never reads past the picture: asking for more than it holds writes the whole picture, asking
    // for less writes only its beginning.
    const size_t count = size_t(std::min<std::uint64_t>(size, it->data.size()));
    if (std::fwrite(it->data.data(), 1, count, st->file) != count) return kErrInternal;
    // Makes the bytes visible to readers of the file before the stream is released.
    std::fflush(st->file);
    s.downloads.push_back({{"path", st->path}, {"origin", it->origin}, {"item", it->itemNumber}});
    return kOk;
}

FAKE_EXPORT Error EdsDownloadComplete(void* item) {
    enter("EdsDownloadComplete");
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Only checks the handle; the item stays live until EdsRelease.
    return find(s, item, Kind::item) ? kOk : kErrInvalidHandle;
}

FAKE_EXPORT Error EdsGetDirectoryItemInfo(void* item, void* info) {
    enter("EdsGetDirectoryItemInfo");
    State& s = state();
    std::lock_guard lock(s.mutex);
    Object* it = find(s, item, Kind::item);
    if (!it || !info) return kErrInvalidHandle;
    const std::uint64_t size = it->data.size();
    // Fills only the first eight bytes, so the caller's struct has to begin with a 64-bit size;
    // the rest keeps what the caller had in it.
    std::memcpy(info, &size, sizeof size);
    return kOk;
}

FAKE_EXPORT Error EdsSetObjectEventHandler(void* camera, std::uint32_t event, Handler handler,
                                           void* context) {
    enter("EdsSetObjectEventHandler");
    State& s = state();
    std::lock_guard lock(s.mutex);
    // The handler is stored once for the whole library, not per camera: a later registration
    // replaces it, and a null handler removes it.
    if (!find(s, camera, Kind::camera) || event != 0x200) return kErrInvalidParameter;
    s.handler = handler;
    s.handlerContext = context;
    return kOk;
}

FAKE_EXPORT Error EdsSetCapacity(void* camera, Capacity capacity) {
    enter("EdsSetCapacity");
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!find(s, camera, Kind::camera)) return kErrInvalidHandle;
    s.capacity = {capacity.numberOfFreeClusters, capacity.bytesPerSector, capacity.reset};
    return kOk;
}

#ifndef FAKE_EDSDK_WITHOUT_GET_EVENT
// Each call is one poll for the scheduled events. The work is split in two: due events are
// collected and their items made under the lock, then the handler is called without it. Defining
// FAKE_EDSDK_WITHOUT_GET_EVENT builds the library without this function.
FAKE_EXPORT Error EdsGetEvent() {
    enter("EdsGetEvent");
    State& s = state();
    struct Due {
        std::uint32_t event;
        Object* item;
    };
    std::vector<Due> due;
    Handler handler = nullptr;
    void* context = nullptr;
    {
        std::lock_guard lock(s.mutex);
        // Copied under the lock, so a handler that registers another one takes effect from the
        // next poll, not for the rest of this batch.
        handler = s.handler;
        context = s.handlerContext;
        std::vector<ScheduledEvent> waiting;
        for (ScheduledEvent& event : s.scheduled) {
            // An event scheduled with 3 goes to 2, then 1, and is due on the third poll when it
            // reaches 0.
            if (--event.pollsLeft > 0) {
                waiting.push_back(event);
                continue;
            }
            // A due event with no handler registered is dropped, not kept for later, and uses no
            // item number.
            if (!handler) continue;
            Object* item = make(s, Kind::item);
            item->itemNumber = ++s.itemCounter;
            item->origin = event.origin;
            // Pictures are handed out in turn by item number: with two of them, items 1, 2 and 3
            // get the first, the second and the first again.
            item->data = s.pictures.empty()
                             ? makeJpeg(s.scenario.pictureWidth, s.scenario.pictureHeight,
                                        item->itemNumber * 37,
                                        "fake-edsdk item=" + std::to_string(item->itemNumber) +
                                            " origin=" + event.origin)
                             : s.pictures[size_t(item->itemNumber - 1) % s.pictures.size()];
            due.push_back({event.event, item});
        }
        // Done before the handlers run, so a shot taken inside a handler joins the new list and is
        // first counted on the next poll.
        s.scheduled = std::move(waiting);
    }
    // The handler runs inside this call, on the caller's thread, unlocked:
    // it calls back into the SDK.
    for (const Due& d : due) handler(d.event, d.item, context);
    return kOk;
}
#endif

// ---- control ---------------------------------------------------------------

FAKE_EXPORT int fake_edsdk_configure(const char* scenarioJson) {
    // Uses up the one-time setup first; otherwise the first SDK call afterwards would put the
    // environment's scenario over this one.
    ensureConfigured();
    Json scenario;
    try {
        // Null or empty text resets to the defaults. Text that does not parse, or a value of the
        // wrong type, ends in the catch with -1 and leaves the previous scenario in force.
        scenario = scenarioJson && *scenarioJson ? Json::parse(scenarioJson) : Json::object();
        State& s = state();
        std::lock_guard lock(s.mutex);
        applyScenario(s, scenario);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[fake-edsdk] bad scenario: %s\n", e.what());
        return -1;
    }
    return 0;
}

// Takes a snapshot under the lock, which also works while another thread hangs in enter. The
// returned text belongs to the library and is valid until the next report, so a caller that keeps
// it has to copy it.
FAKE_EXPORT const char* fake_edsdk_report() {
    ensureConfigured();
    State& s = state();
    std::lock_guard lock(s.mutex);
    Json refsByKind = Json::object();
    int openSessions = 0;
    for (const Object* object : s.live) {
        refsByKind[kindName(object->kind)] = refsByKind.value(kindName(object->kind), 0) + 1;
        if (object->kind == Kind::camera && object->sessionOpen) ++openSessions;
    }
    Json report = {
        {"liveRefs", s.live.size()},
        {"refsByKind", refsByKind},
        {"calls", s.calls},
        {"threads", std::vector<long>(s.threads.begin(), s.threads.end())},
        {"initialized", s.initialized},
        {"terminations", s.terminations},
        {"openSessions", openSessions},
        {"framesDelivered", s.framesDelivered},
        {"shutterCommands", s.shutterCommands},
        {"commands", s.commands},
        {"downloads", s.downloads},
        {"propertyWrites", s.propertyWrites},
        {"capacity", s.capacity},
        {"hung", g_hung.load()},
        {"handlerSet", s.handler != nullptr},
    };
    s.report = report.dump();
    return s.report.c_str();
}

FAKE_EXPORT void fake_edsdk_queue_event(unsigned event) {
    ensureConfigured();
    State& s = state();
    std::lock_guard lock(s.mutex);
    // One poll left means the next EdsGetEvent delivers it. It is not counted as an accepted shot,
    // so it does not shift eventAfterPollsPerShot.
    s.scheduled.push_back({1, event, "button"});
}

FAKE_EXPORT void fake_edsdk_release_hang() {
    ensureConfigured();
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        // Cleared before the flag is set, so calls that arrive later do not block, and the waiting
        // ones return to their function and finish normally.
        s.scenario.hangOn.clear();
    }
    g_hangReleased = true;
}
