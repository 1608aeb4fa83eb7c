// The admin record readers: every record of the operator console's answers.
#include "api/admin_records.h"
#include "app/json.h"
#include "fuzz_support.h"

namespace {

// A refusal is the reader's own RecordReadError; anything else escaping is
// a reader that does not hold to its rules.
template <typename Record, typename Check>
void read(const Json& value, Check check) {
    try {
        check(Record::fromJson(value));
    } catch (const RecordReadError&) {
    }
}

template <typename Record>
void read(const Json& value) {
    read<Record>(value, [](const Record&) {});
}

void readAll(const Json& value) {
    read<AppModelTag>(value);
    read<AppModel>(value);
    read<TemplateStyle>(value);
    read<ProductDetail>(value);
    read<OrgInfo>(value);
    read<ServiceProductInfo>(value);
    read<CreatorInfo>(value);
    read<ProductSummary>(value);
    read<ServiceProduct>(value, [](const ServiceProduct& product) {
        for (const auto& [number, name] : product.categories) {
            FUZZ_CHECK(number >= 1 && number <= 8);
            FUZZ_CHECK(!name.isEmpty());
        }
    });
    read<PrinterGroup>(value);
    read<TenantImageDrawTask>(value);
    read<AspectRatioOption>(value);
    read<TenantImageDrawConfigs>(value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Json value = parseJsonBytes(fuzzBytes(data, size));
    if (value.is_discarded()) return 0;
    readAll(value);
    // Pages and lists hand their entries to the same readers.
    if (value.is_array()) {
        for (const Json& entry : value) readAll(entry);
    }
    return 0;
}
