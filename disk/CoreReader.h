#pragma once
// A reader whose bytes all come through its core, readAt(): the per-sector face is only a
// cursor over it. seek() places the cursor at the offset plus the base offset, read() reads
// at the cursor through readAt() and moves it on, failing when any sector failed.

#include <cstdint>

#include "disk/readWriteInterface.h"

namespace quenlow::disk {

class CoreReader : public readWriteInterface {
public:
    using readWriteInterface::readWriteInterface;

    bool seek(int64_t offset, int32_t method = 0) override;
    bool read(void* buffer, uint32_t count) override;

protected:
    // Where the next read() starts, in readAt()'s offsets.
    int64_t next_ = 0;
};

}  // namespace quenlow::disk
