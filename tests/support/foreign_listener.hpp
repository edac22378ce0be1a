// A listener on 127.0.0.1 whose socket belongs to another account, as one
// that another local account put on the control API's port would: it
// accepts every connection and keeps every byte it receives.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace vesk::testing {

class ForeignListener {
 public:
  // Listens on `port` with a socket owned by `uid` (this thread takes that
  // file-system id just while it makes the socket). Needs root; listening()
  // says whether it worked.
  ForeignListener(int port, uid_t uid);
  ~ForeignListener();
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  bool listening() const { return fd_ >= 0; }
  int accepted() const { return accepted_.load(); }
  std::string received() const;
  // Waits, at most `limit`, until at least `connections` were accepted and
  // every accepted one was read to its end, so received() holds all they
  // sent; false when that does not happen in time.
  bool wait_settled(int connections, std::chrono::milliseconds limit) const;

 private:
  void serve();

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> open_{0};  // accepted and not yet read to their end
  mutable std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

}  // namespace vesk::testing
