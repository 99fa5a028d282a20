// Output streams: a file (SkFILEWStream) and memory (SkDynamicMemoryWStream).
#pragma once

#include <cstdio>
#include <vector>

#include "SkData.h"
#include "SkRefCnt.h"

class SK_API SkWStream {
public:
    SkWStream() = default;
    SkWStream(const SkWStream&) = delete;
    SkWStream& operator=(const SkWStream&) = delete;
    virtual ~SkWStream();

    // False when the bytes could not all be written.
    virtual bool write(const void* buffer, size_t size) = 0;
    virtual void flush() {}
    virtual size_t bytesWritten() const = 0;
};

class SK_API SkFILEWStream : public SkWStream {
public:
    // Opens (creating or truncating) the file for writing.
    explicit SkFILEWStream(const char path[]);
    ~SkFILEWStream() override;

    bool isValid() const { return fFILE != nullptr; }
    bool write(const void* buffer, size_t size) override;
    void flush() override;
    void fsync();
    size_t bytesWritten() const override;

private:
    FILE* fFILE;
    size_t fWritten = 0;
};

class SK_API SkDynamicMemoryWStream : public SkWStream {
public:
    SkDynamicMemoryWStream() = default;
    bool write(const void* buffer, size_t size) override;
    size_t bytesWritten() const override { return fBytes.size(); }
    sk_sp<SkData> detachAsData();
    void reset() { fBytes.clear(); }

private:
    std::vector<uint8_t> fBytes;
};
