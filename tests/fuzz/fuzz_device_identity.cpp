// The device id derived from the machine id file, whatever the file holds.
#include "api/device_identity.h"
#include "fuzz_files.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzzBytes(data, size);
    const QString path = fuzzScratchFolder().filePath(QStringLiteral("machine-id"));
    placeFile(path, bytes);
    const MachineIdDeviceIdentity identity(
        {fuzzScratchFolder().filePath(QStringLiteral("absent")), path});
    const QString id = identity.deviceId();
    if (bytes.trimmed().isEmpty()) {
        FUZZ_CHECK(id.isEmpty());
        return 0;
    }
    // A version 4 UUID's 32 hexadecimal digits, the same at every start.
    FUZZ_CHECK(id.size() == 32);
    for (const QChar c : id) FUZZ_CHECK((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'));
    FUZZ_CHECK(id[12] == u'4');
    FUZZ_CHECK(QStringLiteral("89ab").contains(id[16]));
    FUZZ_CHECK(id == MachineIdDeviceIdentity::appSpecificId(bytes.trimmed()));
    FUZZ_CHECK(id == identity.deviceId());
    return 0;
}
