#pragma once

#include <cstdint>
#include <optional>

#include <QString>

// The booth's own declarations of the camera SDK's calling interface: the
// value types, the 23 functions the worker uses, and the values it sends.
namespace eds {

#if defined(_WIN32)
#define LUMORA_EDS_CALL __stdcall
#else
#define LUMORA_EDS_CALL
#endif

using Error = std::uint32_t;  // 0 = success
using Ref = void*;            // an opaque reference the SDK hands out

// Room on the "card" the host pretends to have. Passed by value: the
// compiler moves it as the platform's ABI wants (by address on 64-bit
// Windows, in two registers on x86-64 Linux).
struct Capacity {
    std::int32_t numberOfFreeClusters;
    std::int32_t bytesPerSector;
    std::int32_t reset;
};
static_assert(sizeof(Capacity) == 12);

using ObjectEventHandler = Error(LUMORA_EDS_CALL*)(std::uint32_t event, Ref item, void* context);

using InitializeSDK = Error(LUMORA_EDS_CALL*)();
using TerminateSDK = Error(LUMORA_EDS_CALL*)();
using GetCameraList = Error(LUMORA_EDS_CALL*)(Ref* outList);
using GetChildCount = Error(LUMORA_EDS_CALL*)(Ref list, std::uint32_t* outCount);
using GetChildAtIndex = Error(LUMORA_EDS_CALL*)(Ref list, std::int32_t index, Ref* outChild);
using OpenSession = Error(LUMORA_EDS_CALL*)(Ref camera);
using CloseSession = Error(LUMORA_EDS_CALL*)(Ref camera);
using Release = Error(LUMORA_EDS_CALL*)(Ref ref);
using SendCommand = Error(LUMORA_EDS_CALL*)(Ref camera, std::uint32_t command,
                                            std::int32_t parameter);
using SetPropertyData = Error(LUMORA_EDS_CALL*)(Ref camera, std::uint32_t propertyId,
                                                std::int32_t parameter, std::int32_t size,
                                                const void* data);
using GetPropertyData = Error(LUMORA_EDS_CALL*)(Ref camera, std::uint32_t propertyId,
                                                std::int32_t parameter, std::int32_t size,
                                                void* data);
using CreateMemoryStream = Error(LUMORA_EDS_CALL*)(std::uint64_t size, Ref* outStream);
using CreateEvfImageRef = Error(LUMORA_EDS_CALL*)(Ref stream, Ref* outImage);
using DownloadEvfImage = Error(LUMORA_EDS_CALL*)(Ref camera, Ref image);
using GetPointer = Error(LUMORA_EDS_CALL*)(Ref stream, void** outPointer);
using GetLength = Error(LUMORA_EDS_CALL*)(Ref stream, std::uint64_t* outLength);
using CreateFileStream = Error(LUMORA_EDS_CALL*)(const char* utf8Path, std::uint32_t disposition,
                                                 std::uint32_t access, Ref* outStream);
using Download = Error(LUMORA_EDS_CALL*)(Ref item, std::uint64_t size, Ref stream);
using DownloadComplete = Error(LUMORA_EDS_CALL*)(Ref item);
using GetDirectoryItemInfo = Error(LUMORA_EDS_CALL*)(Ref item, void* info);
using SetObjectEventHandler = Error(LUMORA_EDS_CALL*)(Ref camera, std::uint32_t event,
                                                      ObjectEventHandler handler, void* context);
using SetCapacity = Error(LUMORA_EDS_CALL*)(Ref camera, Capacity capacity);
using GetEvent = Error(LUMORA_EDS_CALL*)();

constexpr std::uint32_t kPropSaveTo = 0xB;
constexpr std::uint32_t kPropEvfOutputDevice = 0x500;
constexpr std::int32_t kSaveToHost = 2;
constexpr std::int32_t kEvfOutputToPc = 2;
constexpr std::int32_t kEvfOutputOff = 0;
constexpr std::uint32_t kCommandTakePicture = 0;
constexpr std::uint32_t kCommandPressShutter = 4;
constexpr std::int32_t kShutterHalfway = 1;
constexpr std::int32_t kShutterCompletely = 3;
constexpr std::int32_t kShutterOff = 0;
constexpr std::uint32_t kObjectEventAll = 0x200;
constexpr std::uint32_t kObjectEventDirItemCreated = 0x204;
constexpr std::uint32_t kObjectEventDirItemRequestTransfer = 0x208;
constexpr Error kErrTakePictureAfNg = 0x8D01;
constexpr Error kErrTakePictureCardNg = 0x8D07;
constexpr std::uint32_t kFileCreateAlways = 1;
constexpr std::uint32_t kAccessReadWrite = 2;
constexpr int kDirectoryItemInfoSize = 512;

}  // namespace eds

// The SDK library, loaded by absolute path, one per worker. Refuses a file
// that group or others may write, or one in such a folder: whoever can
// replace it runs code inside the booth.
class CanonEdsdk {
public:
    struct Functions {
        eds::InitializeSDK initializeSDK = nullptr;
        eds::TerminateSDK terminateSDK = nullptr;
        eds::GetCameraList getCameraList = nullptr;
        eds::GetChildCount getChildCount = nullptr;
        eds::GetChildAtIndex getChildAtIndex = nullptr;
        eds::OpenSession openSession = nullptr;
        eds::CloseSession closeSession = nullptr;
        eds::Release release = nullptr;
        eds::SendCommand sendCommand = nullptr;
        eds::SetPropertyData setPropertyData = nullptr;
        eds::GetPropertyData getPropertyData = nullptr;
        eds::CreateMemoryStream createMemoryStream = nullptr;
        eds::CreateEvfImageRef createEvfImageRef = nullptr;
        eds::DownloadEvfImage downloadEvfImage = nullptr;
        eds::GetPointer getPointer = nullptr;
        eds::GetLength getLength = nullptr;
        eds::CreateFileStream createFileStream = nullptr;
        eds::Download download = nullptr;
        eds::DownloadComplete downloadComplete = nullptr;
        eds::GetDirectoryItemInfo getDirectoryItemInfo = nullptr;
        eds::SetObjectEventHandler setObjectEventHandler = nullptr;
        eds::SetCapacity setCapacity = nullptr;
        eds::GetEvent getEvent = nullptr;
    };

    CanonEdsdk() = default;
    ~CanonEdsdk();
    CanonEdsdk(const CanonEdsdk&) = delete;
    CanonEdsdk& operator=(const CanonEdsdk&) = delete;

    // The library beside the executable.
    static QString defaultLibraryPath();
    // Why a library may not be loaded from path, or none when it may.
    static std::optional<QString> refusalReason(const QString& path);

    // Loads the library and looks up every function; true when already
    // loaded. A failure leaves nothing loaded, so a later call tries again.
    bool load(const QString& libraryPath);
    bool isLoaded() const { return m_handle != nullptr; }
    QString lastError() const { return m_lastError; }

    const Functions& fn() const { return m_fn; }

private:
    void unload();

    void* m_handle = nullptr;
    Functions m_fn;
    QString m_lastError;
};
