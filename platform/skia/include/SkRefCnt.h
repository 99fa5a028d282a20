// Intrusive reference counting and the sk_sp smart pointer.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

#include "SkTypes.h"

class SK_API SkRefCntBase {
public:
    // A new object starts with one reference, held by its creator; sk_sp(T*) adopts that reference
    // without adding one.
    SkRefCntBase() : fRefCnt(1) {}
    virtual ~SkRefCntBase() = default;
    SkRefCntBase(const SkRefCntBase&) = delete;
    SkRefCntBase& operator=(const SkRefCntBase&) = delete;

    // Acquire pairs with the release half of unref, so a sole owner sees writes made by owners
    // that have let go.
    bool unique() const { return fRefCnt.load(std::memory_order_acquire) == 1; }
    // Relaxed is enough: the caller already holds a reference, so the count cannot reach zero
    // during the increment.
    void ref() const { fRefCnt.fetch_add(1, std::memory_order_relaxed); }
    void unref() const {
        // acq_rel: the last owner must see every write the others made.
        if (fRefCnt.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }
    // Relaxed read, so the value may already be stale when other threads hold references.
    int32_t getRefCnt() const { return fRefCnt.load(std::memory_order_relaxed); }

private:
    mutable std::atomic<int32_t> fRefCnt;
};

class SK_API SkRefCnt : public SkRefCntBase {};

template <typename T>
static inline T* SkRef(T* obj) {
    obj->ref();
    return obj;
}
template <typename T>
static inline T* SkSafeRef(T* obj) {
    if (obj) obj->ref();
    return obj;
}
template <typename T>
static inline void SkSafeUnref(T* obj) {
    if (obj) obj->unref();
}

template <typename T>
class sk_sp {
public:
    using element_type = T;

    constexpr sk_sp() : fPtr(nullptr) {}
    constexpr sk_sp(std::nullptr_t) : fPtr(nullptr) {}
    // Adopts one reference.
    explicit sk_sp(T* obj) : fPtr(obj) {}
    // Copying adds a reference; a null source stays null.
    sk_sp(const sk_sp<T>& that) : fPtr(SkSafeRef(that.get())) {}
    template <typename U, typename = typename std::enable_if<std::is_convertible<U*, T*>::value>::type>
    sk_sp(const sk_sp<U>& that) : fPtr(SkSafeRef(that.get())) {}
    // Moving takes the source's reference and leaves the source null, with no change to the count.
    sk_sp(sk_sp<T>&& that) : fPtr(that.release()) {}
    template <typename U, typename = typename std::enable_if<std::is_convertible<U*, T*>::value>::type>
    sk_sp(sk_sp<U>&& that) : fPtr(that.release()) {}
    ~sk_sp() { SkSafeUnref(fPtr); }

    sk_sp<T>& operator=(std::nullptr_t) {
        this->reset();
        return *this;
    }
    sk_sp<T>& operator=(const sk_sp<T>& that) {
        // The new object is reffed before reset drops the old one, so sharing one object never
        // lets its count reach zero in between.
        if (this != &that) this->reset(SkSafeRef(that.get()));
        return *this;
    }
    sk_sp<T>& operator=(sk_sp<T>&& that) {
        this->reset(that.release());
        return *this;
    }
    template <typename U, typename = typename std::enable_if<std::is_convertible<U*, T*>::value>::type>
    sk_sp<T>& operator=(sk_sp<U>&& that) {
        this->reset(that.release());
        return *this;
    }

    T& operator*() const { return *fPtr; }
    T* operator->() const { return fPtr; }
    explicit operator bool() const { return fPtr != nullptr; }
    T* get() const { return fPtr; }

    // The new pointer is stored before the old one is unreffed, so code run by the old object's
    // destructor already sees the new value.
    void reset(T* ptr = nullptr) {
        T* old = fPtr;
        fPtr = ptr;
        SkSafeUnref(old);
    }
    // Gives the caller this sk_sp's reference without unreffing; the caller must balance it.
    T* release() {
        T* p = fPtr;
        fPtr = nullptr;
        return p;
    }
    void swap(sk_sp<T>& that) { std::swap(fPtr, that.fPtr); }

private:
    T* fPtr;
};

template <typename T, typename U>
inline bool operator==(const sk_sp<T>& a, const sk_sp<U>& b) { return a.get() == b.get(); }
template <typename T>
inline bool operator==(const sk_sp<T>& a, std::nullptr_t) { return !a; }
template <typename T>
inline bool operator!=(const sk_sp<T>& a, std::nullptr_t) { return static_cast<bool>(a); }
template <typename T, typename U>
inline bool operator!=(const sk_sp<T>& a, const sk_sp<U>& b) { return a.get() != b.get(); }

template <typename T, typename... Args>
sk_sp<T> sk_make_sp(Args&&... args) {
    // The new object's initial count of 1 is adopted, so the result is its only owner.
    return sk_sp<T>(new T(std::forward<Args>(args)...));
}
template <typename T>
sk_sp<T> sk_ref_sp(T* obj) {
    // Adds a reference for the new sk_sp; a null obj gives an empty pointer.
    return sk_sp<T>(SkSafeRef(obj));
}
