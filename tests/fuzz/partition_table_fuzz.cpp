// The partition table's readers on any bytes: header, entries and the name lookups.
#include <cstddef>
#include <cstdint>

#include "common/reporter.h"
#include "formats/partition_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vz::NullReporter reporter;
    vz::PartitionTable table;
    table.Assign(vz::Bytes(data, data + size));
    table.Header();
    const auto entries = table.Entries();
    // Every entry takes kPartitionEntrySize bytes of the input, so a list needing more than size
    // bytes cannot have come from it.
    if (entries.size() * vz::kPartitionEntrySize > size) __builtin_trap();
    for (const auto& name : table.Names()) {
        std::uint32_t partitionSize = 0;
        // A name the table lists must also be found by lookup; partitionSize stays 0 for an empty
        // name.
        if (!name.empty() && !table.FindPartitionSize(name, partitionSize)) __builtin_trap();
        table.FindPartitionType(name);
        table.CheckPartitionFit(name, partitionSize, 1, reporter);
        // Both numbers are the 32-bit maximum, where adding or multiplying them would wrap.
        table.CheckPartitionFit(name, 0xFFFFFFFFu, 0xFFFFFFFFu, reporter);
    }
    return 0;
}
