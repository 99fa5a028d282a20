// The board's device-control node "/dev/qor_io". It answers two plain
// request numbers (not encoded with direction or size) whose argument points
// to a 32-bit signed integer that the driver fills: 400 with the key status,
// 401 with the touch status. Every other request is refused with ENOTTY.
#pragma once

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>

#include "plovo/board/board.h"

namespace plovo {
namespace board {

class QorIoModel : public Model {
 public:
  static constexpr const char kPath[] = "/dev/qor_io";
  static constexpr unsigned long kKeyStatus = 400;
  static constexpr unsigned long kTouchStatus = 401;

  explicit QorIoModel(Board& board);

  bool Open(const char* system_path, const char* resolved_path, int flags, mode_t mode,
            int* result) override;
  bool Ioctl(int fd, unsigned long request, void* arg, int* result) override;

  void SetKeyStatus(int32_t status);
  void SetTouchStatus(int32_t status);
  // From now on the request returns ret (non-zero) with errno err and leaves
  // the argument untouched; ret 0 makes it answer normally again.
  void Fail(unsigned long request, int ret, int err);
  // Removes the node: opens fail with ENOENT as on a board without the driver.
  void Unplug();

  // Descriptors of the node open in this process right now.
  int OpenDescriptors() const;

 private:
  struct Failure {
    int ret;
    int err;
  };
  std::string path_;
  mutable std::mutex mu_;
  int32_t key_status_ = 0;
  int32_t touch_status_ = 0;
  std::map<unsigned long, Failure> failures_;
};

// Descriptors open in this process on the host file at host_path.
int OpenDescriptorsOf(const std::string& host_path);

}  // namespace board
}  // namespace plovo
