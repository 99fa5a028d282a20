/*
 * Byte buffers held through sk_sp, and two write streams. SkData owns a malloc'd block, freed in
 * its destructor; it can be made empty, copied, or read whole from a file. SkFILEWStream writes
 * through stdio and counts the bytes it has written. SkDynamicMemoryWStream gathers bytes in a
 * vector, which detachAsData copies into a new SkData.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "SkData.h"
#include "SkStream.h"

SkData::~SkData() { std::free(fPtr); }

sk_sp<SkData> SkData::MakeUninitialized(size_t length) {
    // At least one byte is allocated even for length 0. malloc(0) may return null, which the check
    // below would take for failure, so empty data still gets a pointer for the destructor to free.
    void* p = std::malloc(length ? length : 1);
    if (!p) return nullptr;
    return sk_sp<SkData>(new SkData(p, length));
}

sk_sp<SkData> SkData::MakeWithCopy(const void* data, size_t length) {
    sk_sp<SkData> d = MakeUninitialized(length);
    // A zero length copies nothing, so data may be null then.
    if (d && length) std::memcpy(d->fPtr, data, length);
    return d;
}

sk_sp<SkData> SkData::MakeEmpty() { return MakeUninitialized(0); }

sk_sp<SkData> SkData::MakeFromFileName(const char path[]) {
    if (!path) return nullptr;
    FILE* f = std::fopen(path, "rb");
    if (!f) return nullptr;
    sk_sp<SkData> result;
    struct stat st;
    // Only regular files: a device or a pipe has no size to read up to.
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
        static_cast<unsigned long long>(st.st_size) < (1ull << 30)) {
        size_t size = static_cast<size_t>(st.st_size);
        sk_sp<SkData> d = MakeUninitialized(size);
        // A short read drops the buffer and leaves the result null. Files of 2^30 bytes or more
        // were already refused by the check above.
        if (d && std::fread(d->fPtr, 1, size, f) == size) result = std::move(d);
    }
    std::fclose(f);
    return result;
}

bool SkData::equals(const SkData* other) const {
    // Two empty buffers compare equal without memcmp touching their pointers.
    return other && fSize == other->fSize && (fSize == 0 || std::memcmp(fPtr, other->fPtr, fSize) == 0);
}

SkWStream::~SkWStream() = default;

SkFILEWStream::SkFILEWStream(const char path[]) : fFILE(path ? std::fopen(path, "wb") : nullptr) {}

SkFILEWStream::~SkFILEWStream() {
    if (fFILE) std::fclose(fFILE);
}

bool SkFILEWStream::write(const void* buffer, size_t size) {
    if (!fFILE) return false;
    // A zero-size write succeeds without calling fwrite. A failed write closes the file, so every
    // later write also returns false.
    if (size && std::fwrite(buffer, 1, size, fFILE) != size) {
        // A short write (disk full) leaves a file that cannot be trusted.
        std::fclose(fFILE);
        fFILE = nullptr;
        return false;
    }
    fWritten += size;
    return true;
}

void SkFILEWStream::flush() {
    if (fFILE) std::fflush(fFILE);
}

void SkFILEWStream::fsync() {
    if (fFILE) {
        // Drains stdio's buffer first, so that fsync covers the bytes still held in user space.
        std::fflush(fFILE);
        ::fsync(fileno(fFILE));
    }
}

size_t SkFILEWStream::bytesWritten() const { return fWritten; }

bool SkDynamicMemoryWStream::write(const void* buffer, size_t size) {
    if (size) fBytes.insert(fBytes.end(), static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + size);
    return true;
}

sk_sp<SkData> SkDynamicMemoryWStream::detachAsData() {
    sk_sp<SkData> d = SkData::MakeWithCopy(fBytes.data(), fBytes.size());
    // The buffer is cleared after the copy, so the stream can be reused. A stream with nothing in
    // it detaches as a zero-length SkData.
    fBytes.clear();
    return d;
}
