// The lookups of resolver.h on POSIX: getaddrinfo on a detached thread of
// our own.  getaddrinfo cannot be cancelled, and the library may be
// unloaded while it runs: before its first lookup the library marks itself
// never to be unmapped (RTLD_NODELETE), so a thread still inside it when the
// program unloads it returns into code that is still there.  The thread and
// the waiter share the lookup's state; the last of the two frees it.
// (glibc's getaddrinfo_a would need no thread of ours, but its worker
// threads are made inside the C library, unseen by the sanitizers.)
#include <dlfcn.h>
#include <link.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "calvion/io/resolver_list.h"

namespace calvion {
namespace {

struct Shared {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  int code = 0;
  addrinfo* result = nullptr;
  ~Shared() {
    if (result != nullptr) freeaddrinfo(result);
  }
};

// True once the code here stays mapped until the process ends: marks the
// library that holds it never to be unloaded.  Code linked into the program
// itself is never unloaded anyway.  False when the system would not say
// which file holds it.
bool PinLibrary() {
  static const bool pinned = [] {
    Dl_info self{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&PinLibrary), &self, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) == 0 ||
        map == nullptr) {
      return false;
    }
    if (map->l_name == nullptr || map->l_name[0] == '\0') return true;  // the program's own file
    // NOLOAD: only the copy already loaded.
    void* handle = dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    if (handle == nullptr) return false;
    dlclose(handle);  // the mark stays; the load count is as it was
    return true;
  }();
  return pinned;
}

Resolution Failed(int code) {
  Resolution failed;
  failed.error = std::string("cannot resolve: ") + gai_strerror(code);
  return failed;
}

class ThreadLookup final : public PendingLookup {
 public:
  explicit ThreadLookup(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  bool Wait(int ms) override {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    return shared_->ended.wait_for(lock, std::chrono::milliseconds(ms), [&] { return shared_->done; });
  }

  Resolution Result() override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->code == 0 ? AddressesOf(shared_->result) : Failed(shared_->code);
  }

 private:
  const std::shared_ptr<Shared> shared_;
};

}  // namespace

std::unique_ptr<PendingLookup> StartSystemLookup(const std::string& host, int32_t port) {
  if (!PinLibrary()) return nullptr;
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, host, service = std::to_string(port)] {
      const addrinfo hints = TcpHints(0);
      addrinfo* result = nullptr;
      const int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->code = code;
      shared->result = result;
      shared->done = true;
      shared->ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;  // no thread to be had
  }
  return std::make_unique<ThreadLookup>(std::move(shared));
}

Resolution NumericAddresses(const std::string& host, int32_t port) {
  const addrinfo hints = TcpHints(AI_NUMERICHOST);
  addrinfo* list = nullptr;
  const int code = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (code != 0) return Failed(code);
  Resolution resolution = AddressesOf(list);
  freeaddrinfo(list);
  return resolution;
}

}  // namespace calvion
