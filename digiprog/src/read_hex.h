// Intel HEX firmware file reader.
#pragma once

#include <stdio.h>

// Reads the HEX records of `stream` (opened by the caller at its start) into
// `image` (image_size bytes, filled by the caller); `path` names the same file
// and is used only for its size. Returns the number of characters consumed
// from the first ':' on, or -1 after printing a numbered error. When
// `ends_with_end_record` is given it tells, on success, whether the last
// record read was an end-of-file record: a file cut short after a complete
// record reads without error, and only this tells it apart.
int read_hex(FILE* stream, const char* path, unsigned char* image, unsigned image_size,
             bool* ends_with_end_record = nullptr);
