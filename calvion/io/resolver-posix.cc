// The lookups of resolver.h on glibc: getaddrinfo_a runs each request on a
// worker thread of the C library, so no code of ours is on a stack that
// outlives a wait, and an abandoned request needs only its memory kept.
#include <csignal>
#include <cstring>
#include <mutex>
#include <vector>

#include "calvion/io/resolver_list.h"

namespace calvion {
namespace {

// What the C library reads and writes while a request runs; it must stay put
// until the request ended, whoever waits for it.
struct Request {
  std::string host;
  std::string service;
  addrinfo hints{};
  gaicb block{};
};

void FreeRequest(Request* request) {
  if (request->block.ar_result != nullptr) freeaddrinfo(request->block.ar_result);
  delete request;
}

// Requests abandoned while the resolver ran them, freed once they ended.
// Never destroyed: a request may still run when the process exits or the
// library is unloaded, and must find its memory.
std::mutex& AbandonedMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
std::vector<Request*>& Abandoned() {
  static std::vector<Request*>* requests = new std::vector<Request*>;
  return *requests;
}

void FreeEndedAbandoned() {
  std::lock_guard<std::mutex> lock(AbandonedMutex());
  std::vector<Request*>& requests = Abandoned();
  auto kept = requests.begin();
  for (Request* request : requests) {
    if (gai_error(&request->block) == EAI_INPROGRESS) {
      *kept++ = request;
    } else {
      FreeRequest(request);
    }
  }
  requests.erase(kept, requests.end());
}

void Abandon(Request* request) {
  // A request still queued is cancelled; one that runs cannot be.
  if (gai_cancel(&request->block) != EAI_NOTCANCELED) {
    FreeRequest(request);
  } else {
    std::lock_guard<std::mutex> lock(AbandonedMutex());
    Abandoned().push_back(request);
  }
  FreeEndedAbandoned();
}

Resolution Failed(int code) {
  Resolution failed;
  failed.error = std::string("cannot resolve: ") + gai_strerror(code);
  return failed;
}

class GaiLookup final : public PendingLookup {
 public:
  explicit GaiLookup(Request* request) : request_(request) {}
  ~GaiLookup() override {
    if (ended_) {
      FreeRequest(request_);
    } else {
      Abandon(request_);
    }
  }

  bool Wait(int ms) override {
    if (!ended_) {
      const gaicb* list[] = {&request_->block};
      const timespec wait{ms / 1000, (ms % 1000) * 1000000L};
      gai_suspend(list, 1, &wait);
      ended_ = gai_error(&request_->block) != EAI_INPROGRESS;
    }
    return ended_;
  }

  Resolution Result() override {
    const int code = gai_error(&request_->block);
    return code == 0 ? AddressesOf(request_->block.ar_result) : Failed(code);
  }

 private:
  Request* const request_;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<PendingLookup> StartSystemLookup(const std::string& host, int32_t port) {
  FreeEndedAbandoned();
  auto* request = new Request;
  request->host = host;
  request->service = std::to_string(port);
  request->hints = TcpHints(0);
  request->block.ar_name = request->host.c_str();
  request->block.ar_service = request->service.c_str();
  request->block.ar_request = &request->hints;
  gaicb* list[] = {&request->block};
  sigevent none{};
  none.sigev_notify = SIGEV_NONE;
  if (getaddrinfo_a(GAI_NOWAIT, list, 1, &none) != 0) {
    delete request;
    return nullptr;
  }
  return std::make_unique<GaiLookup>(request);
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
