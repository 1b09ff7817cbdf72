/*
 * Runs socat as a child process that relays a loopback port to the target. The constructor picks
 * the port once and starts socat; later calls of Stop and Start keep that port, so clients can
 * reconnect to the same address. group_ links the two: Start fills it with the process group to
 * kill, and Stop clears it after the kill.
 */
#include "PortForwarder.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ToolTests
{
  namespace
  {
    sockaddr_in MakeLoopbackAddress(unsigned short port)
    {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      return address;
    }


    // The kernel's choice of a free port; taken again by socat right after
    std::string FindFreePort()
    {
      const int probe = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address = MakeLoopbackAddress(0);
      socklen_t length = sizeof(address);
      if (probe < 0 || bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
          getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      {
        throw std::runtime_error(std::string("Cannot find a free port: ") + std::strerror(errno));
      }
      close(probe);
      return std::to_string(ntohs(address.sin_port));
    }


    bool Accepts(const std::string& port)
    {
      const int client = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address = MakeLoopbackAddress(static_cast<unsigned short>(std::stoi(port)));
      const bool connected = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
      close(client);
      return connected;
    }
  }


  PortForwarder::PortForwarder(const std::string& host, const std::string& port) :
    target_("TCP:" + host + ":" + port),
    port_(FindFreePort()),
    group_(0)
  {
    Start();
  }


  PortForwarder::~PortForwarder()
  {
    Stop();
  }


  void PortForwarder::Start()
  {
    // fork gives each connection its own socat child; reuseaddr lets a restart bind while old
    // connections still linger on the port.
    std::vector<std::string> arguments = { "socat", "TCP-LISTEN:" + port_ + ",bind=127.0.0.1,reuseaddr,fork", target_ };
    std::vector<char*> argv;
    for (std::string& argument : arguments)
    {
      argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // 0 means a new group with socat's own pid as its id, which its forked children inherit.
    posix_spawnattr_setpgroup(&attributes, 0);
    const int spawned = posix_spawnp(&group_, "socat", nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
    {
      // The pid is unspecified after a failed spawn, and Stop must not signal it.
      group_ = 0;
      throw std::runtime_error(std::string("Cannot start socat: ") + std::strerror(spawned));
    }

    // At most 100 waits of 20 ms, about 2 s in all.
    for (int i = 0; i < 100 && !Accepts(port_); i++)
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }


  void PortForwarder::Stop()
  {
    if (group_ > 0)
    {
      // The negative pid addresses the whole group. waitpid then reaps socat itself, so its
      // listening socket is closed before a later Start binds the port again.
      kill(-group_, SIGKILL);
      waitpid(group_, nullptr, 0);
      group_ = 0;
    }
  }
}
