#include "SilentLoopbackListener.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace TolvaneTestSupport
{
  SilentLoopbackListener::SilentLoopbackListener() :
    socket_(socket(AF_INET, SOCK_STREAM, 0)),
    port_(0)
  {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The kernel completes the handshakes of the backlog; nothing is ever read
    if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(socket_, 16) != 0 || getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
      if (socket_ >= 0)
      {
        close(socket_);
      }
      throw std::runtime_error("cannot listen on a loopback port");
    }
    // Port 0 in the zeroed address let the kernel pick a free port; getsockname() has since
    // written the chosen one into address.
    port_ = ntohs(address.sin_port);
  }


  SilentLoopbackListener::~SilentLoopbackListener()
  {
    close(socket_);
  }


  bool SilentLoopbackListener::HasWaitingClient() const
  {
    // A listening socket is readable while a connection waits to be accepted; the time-out of 0
    // returns at once either way.
    pollfd waiting = { socket_, POLLIN, 0 };
    return poll(&waiting, 1, 0) == 1;
  }
} // namespace TolvaneTestSupport
