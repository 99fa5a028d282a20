#include "read_hex.h"

#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Hex fields follow the C formatted-input rules (so a field may be shorter
// than its width, or signed); the value is kept to the field's own width, as
// a byte or a 16-bit value is all the record can carry. A field that does
// not match reads as 0.
unsigned ReadHex2(FILE* f) {
  unsigned v = 0;
  if (fscanf(f, "%2x", &v) != 1) v = 0;
  return v & 0xFFu;
}

unsigned ReadHex4(FILE* f) {
  unsigned v = 0;
  if (fscanf(f, "%4x", &v) != 1) v = 0;
  return v & 0xFFFFu;
}

uint32_t ReadHex8(FILE* f) {
  unsigned v = 0;
  if (fscanf(f, "%8x", &v) != 1) v = 0;
  return static_cast<uint32_t>(v);
}

bool LineEnd(FILE* f) {
  const int cr = fgetc(f);
  const int lf = fgetc(f);
  return cr == '\r' && lf == '\n';
}

unsigned Bytes16(unsigned v) { return (v & 0xFFu) + (v >> 8); }

}  // namespace

int read_hex(FILE* stream, const char* path, unsigned char* image, unsigned image_size,
             bool* ends_with_end_record) {
  bool last_was_end = false;
  if (ends_with_end_record != nullptr) *ends_with_end_record = false;
  // The size is taken without opening the file for writing: a firmware file
  // on read-only storage, or one the user may only read, is valid input.
  struct stat st;
  bool have_size = false;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fputs("cannot open the hex file\n", stderr);
  } else {
    have_size = fstat(fd, &st) == 0;
    close(fd);
  }
  if (!have_size) {
    puts("Cannot obtain stat ");
    return -1;
  }
  const int64_t file_size = static_cast<int64_t>(st.st_size);
  printf("File size : %lld \n", static_cast<long long>(file_size));

  int c;
  while ((c = fgetc(stream)) != EOF && c != ':') {
  }
  if (ferror(stream)) {
    printf("HEX_READ_ERR 1 \n ");
    return -1;
  }
  if (c == ':' && fseek(stream, -1, SEEK_CUR) != 0) {
    printf("HEX_READ_ERR 2 \n ");
    return -1;
  }

  // Counts every field by its nominal width, whatever the parser consumed,
  // so a record cut short still moves the count towards the size.
  int64_t counter = 0;
  uint32_t offset = 0;
  while (counter < file_size) {
    c = fgetc(stream);
    if (c != ':') {
      if (c == 0x1A) {
        puts("Reaching to EOF ");
        if (ends_with_end_record != nullptr) *ends_with_end_record = last_was_end;
        return static_cast<int>(counter);
      }
      printf("HEX_READ_ERR 3 \n ");
      return -1;
    }
    counter += 1;
    const unsigned count = ReadHex2(stream);
    const unsigned address = ReadHex4(stream);
    const unsigned type = ReadHex2(stream);
    counter += 2 + 4 + 2;
    unsigned sum = count + Bytes16(address) + type;
    unsigned value = 0;
    switch (type) {
      case 0:
        for (unsigned i = 0; i < count; ++i) {
          const unsigned byte = ReadHex2(stream);
          counter += 2;
          sum += byte;
          // 64-bit so an index past 4 GiB cannot wrap back into the image.
          const uint64_t index = static_cast<uint64_t>(offset) + address + i;
          if (index < image_size) image[index] = static_cast<unsigned char>(byte);
        }
        break;
      case 1:
        break;
      case 2:
      case 4:
        value = ReadHex4(stream);
        counter += 4;
        sum += Bytes16(value);
        break;
      case 3: {
        const unsigned segment = ReadHex4(stream);
        const unsigned start = ReadHex4(stream);
        counter += 8;
        sum += Bytes16(segment) + Bytes16(start);
        break;
      }
      case 5:
        value = ReadHex8(stream);
        counter += 8;
        sum += Bytes16(value & 0xFFFFu) + Bytes16(value >> 16);
        break;
      default:
        printf("HEX_READ_ERR 12 \n ");
        return -1;
    }
    sum += ReadHex2(stream);
    counter += 2;
    if (type == 5) {
      printf("byte_count: %d\n", static_cast<int>(count));
      printf("Address: %d\n", static_cast<int>(address));
      printf("record_type %d\n", static_cast<int>(type));
      printf("startLinearAddress: %d\n", static_cast<int>(value));
      printf("total: %d \n\n\n", static_cast<int>(sum));
    }
    // Start records carry only the low nibble of their checksum.
    const bool sum_ok = (type == 3 || type == 5) ? (sum & 0x0Fu) == 0 : (sum & 0xFFu) == 0;
    static const char* const kSumError[] = {"HEX_READ_ERR 4 \n ", "HEX_READ_ERR 6 \n ", "HEX_READ_ERR 8 \n ",
                                            nullptr, "HEX_READ_ERR 10 \n ", nullptr};
    static const char* const kEndError[] = {"HEX_READ_ERR 5 \n ", "HEX_READ_ERR 7 \n ", "HEX_READ_ERR 9 \n ",
                                            nullptr, "HEX_READ_ERR 11 \n ", nullptr};
    if (!sum_ok) {
      if (kSumError[type] != nullptr) printf("%s", kSumError[type]);
      return -1;
    }
    counter += 2;
    if (!LineEnd(stream)) {
      if (kEndError[type] != nullptr) printf("%s", kEndError[type]);
      return -1;
    }
    if (type == 2) offset = value * 16u;
    if (type == 4) offset = value * 65536u;
    last_was_end = type == 1;
  }
  if (ends_with_end_record != nullptr) *ends_with_end_record = last_was_end;
  return counter > INT32_MAX ? INT32_MAX : static_cast<int>(counter);
}
