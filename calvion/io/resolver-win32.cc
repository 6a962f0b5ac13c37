// The lookups of resolver.h on Windows: getaddrinfo on a thread of its own.
// getaddrinfo cannot be cancelled, and the library may be unloaded while it
// runs, so the thread holds a reference to the library's module from its
// start and gives it back in the same call that ends the thread
// (FreeLibraryAndExitThread): the module's code stays mapped as long as the
// thread can return into it.  GetAddrInfoExCancel would need Windows 8 and
// is not carried out by Wine.
#include <cstring>
#include <mutex>

#include "calvion/io/resolver_list.h"

namespace calvion {
namespace {

void StartWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// What the waiter and the lookup thread share; the last of the two to let
// it go frees it.
struct Shared {
  LONG holders = 2;
  HANDLE ended = nullptr;  // manual-reset, set once code and result hold
  std::string host;
  std::string service;
  int code = 0;
  addrinfo* result = nullptr;
};

void LetGo(Shared* shared) {
  if (InterlockedDecrement(&shared->holders) != 0) return;
  if (shared->result != nullptr) freeaddrinfo(shared->result);
  CloseHandle(shared->ended);
  delete shared;
}

struct ThreadStart {
  Shared* shared;
  HMODULE module;  // the reference the thread holds
};

DWORD WINAPI LookupThread(void* argument) {
  const ThreadStart start = *static_cast<ThreadStart*>(argument);
  delete static_cast<ThreadStart*>(argument);
  const addrinfo hints = TcpHints(0);
  start.shared->code =
      getaddrinfo(start.shared->host.c_str(), start.shared->service.c_str(), &hints, &start.shared->result);
  SetEvent(start.shared->ended);
  LetGo(start.shared);
  FreeLibraryAndExitThread(start.module, 0);
}

// The system's text for a resolver's error, without its line end.
std::string ErrorText(int code) {
  char text[256] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "winsock error " + std::to_string(code);
  return message;
}

Resolution Failed(int code) {
  Resolution failed;
  failed.error = "cannot resolve: " + ErrorText(code);
  return failed;
}

class ThreadLookup final : public PendingLookup {
 public:
  explicit ThreadLookup(Shared* shared) : shared_(shared) {}
  ~ThreadLookup() override { LetGo(shared_); }

  bool Wait(int ms) override {
    return WaitForSingleObject(shared_->ended, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
  }

  Resolution Result() override {
    return shared_->code == 0 ? AddressesOf(shared_->result) : Failed(shared_->code);
  }

 private:
  Shared* const shared_;
};

}  // namespace

std::unique_ptr<PendingLookup> StartSystemLookup(const std::string& host, int32_t port) {
  StartWinsock();
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&LookupThread), &module)) {
    return nullptr;
  }
  auto* shared = new Shared;
  shared->ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  shared->host = host;
  shared->service = std::to_string(port);
  auto* start = new ThreadStart{shared, module};
  HANDLE thread = shared->ended == nullptr
                      ? nullptr
                      : CreateThread(nullptr, 0, LookupThread, start, 0, nullptr);
  if (thread == nullptr) {
    delete start;
    if (shared->ended != nullptr) CloseHandle(shared->ended);
    delete shared;
    FreeLibrary(module);
    return nullptr;
  }
  CloseHandle(thread);
  return std::make_unique<ThreadLookup>(shared);
}

Resolution NumericAddresses(const std::string& host, int32_t port) {
  StartWinsock();
  const addrinfo hints = TcpHints(AI_NUMERICHOST);
  addrinfo* list = nullptr;
  const int code = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (code != 0) return Failed(code);
  Resolution resolution = AddressesOf(list);
  freeaddrinfo(list);
  return resolution;
}

}  // namespace calvion
