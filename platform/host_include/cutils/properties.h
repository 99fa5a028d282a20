// System properties as the libraries read them: the cutils signature and
// value limit. On a host the values come from a process-wide store.
#pragma once

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value of key (or default_value when unset or empty) into value,
// which holds PROPERTY_VALUE_MAX bytes; always terminated. Returns the length.
__attribute__((visibility("default"))) int property_get(const char* key, char* value,
                                                        const char* default_value);

#ifdef __cplusplus
}
#endif
