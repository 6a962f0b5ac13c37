// The reference for the benchmark: the smallest libmodbus TCP server, the
// select loop of libmodbus's own examples over a plain register mapping.
// Usage: libmodbus_reference_server PORT   (127.0.0.1 only)
#include <modbus/modbus.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

// One thread and one context serve all clients: select reports the ready sockets, and each is
// accepted, answered or closed in turn.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: libmodbus_reference_server PORT\n");
    return 2;
  }
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", std::atoi(argv[1]));
  // Only holding registers exist here, addresses 0 to 2999; the counts of coils, discrete inputs
  // and input registers are 0.
  modbus_mapping_t* mapping = modbus_mapping_new(0, 0, 3000, 0);
  if (ctx == nullptr || mapping == nullptr) return 1;
  mapping->tab_registers[0] = 0x4356;
  const int listener = modbus_tcp_listen(ctx, 64);
  if (listener < 0) {
    std::fprintf(stderr, "listen: %s\n", modbus_strerror(errno));
    return 1;
  }
  std::printf("listening on 127.0.0.1:%s\n", argv[1]);
  // Output to a pipe is buffered, so without the flush a script waiting for this line would not
  // see it.
  std::fflush(stdout);

  fd_set all;
  FD_ZERO(&all);
  FD_SET(listener, &all);
  int highest = listener;
  uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  for (;;) {
    // select overwrites the set it is given, so it works on a copy and all keeps the full
    // membership.
    fd_set ready = all;
    if (select(highest + 1, &ready, nullptr, nullptr, nullptr) < 0) return 1;
    for (int fd = 0; fd <= highest; ++fd) {
      if (!FD_ISSET(fd, &ready)) continue;
      if (fd == listener) {
        const int client = accept(listener, nullptr, nullptr);
        if (client >= 0) {
          FD_SET(client, &all);
          if (client > highest) highest = client;
        }
        continue;
      }
      // The context holds one socket at a time; both the receive and the reply below use the one
      // set here.
      modbus_set_socket(ctx, fd);
      const int length = modbus_receive(ctx, query);
      if (length > 0) {
        modbus_reply(ctx, query, length, mapping);
      } else if (length == -1) {
        close(fd);
        FD_CLR(fd, &all);
      }
    }
  }
}
