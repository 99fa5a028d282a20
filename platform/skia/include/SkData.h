// An immutable, reference-counted block of bytes.
#pragma once

#include "SkRefCnt.h"

class SK_API SkData : public SkRefCnt {
public:
    static sk_sp<SkData> MakeWithCopy(const void* data, size_t length);
    static sk_sp<SkData> MakeUninitialized(size_t length);
    static sk_sp<SkData> MakeEmpty();
    // The whole file; nullptr when it cannot be opened or read.
    static sk_sp<SkData> MakeFromFileName(const char path[]);

    ~SkData() override;
    size_t size() const { return fSize; }
    bool isEmpty() const { return fSize == 0; }
    const void* data() const { return fPtr; }
    const uint8_t* bytes() const { return static_cast<const uint8_t*>(fPtr); }
    void* writable_data() { return fPtr; }
    bool equals(const SkData* other) const;

private:
    SkData(void* ptr, size_t size) : fPtr(ptr), fSize(size) {}
    void* fPtr;
    size_t fSize;
};
