// Whose socket a control request is about to talk to. The bearer secret goes
// only to a server end owned by the account the core runs as: checked on the
// connection itself, after connecting and before sending, so a listener that
// another account put on the port while the core was down gets nothing.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "http/client.hpp"

namespace vesk::control_api {

// The account the core runs as: this process's real user id unless set.
uid_t core_account();
void set_core_account(uid_t uid);

// The owner of the TCP socket in `table` (the text of /proc/net/tcp) whose
// local end is `local_ip`:`local_port` and whose remote end is
// `remote_ip`:`remote_port`, listeners left out; none when there is no such
// line or the addresses are not IPv4.
std::optional<uid_t> tcp_socket_owner(std::string_view table, const std::string& local_ip, int local_port,
                                      const std::string& remote_ip, int remote_port);

// The same owner, asked of the kernel for that one socket (sock_diag)
// instead of read from the whole table. `answered` is false when the kernel
// could not be asked; `owner` is then none.
struct KernelAnswer {
  bool answered = false;
  std::optional<uid_t> owner;
};
KernelAnswer tcp_socket_owner_from_kernel(const std::string& local_ip, int local_port, const std::string& remote_ip,
                                          int remote_port);

// None when the server end of `ends` belongs to core_account(); else why not.
std::optional<std::string> refuse_unless_core(const http::ConnectionEnds& ends);

}  // namespace vesk::control_api
