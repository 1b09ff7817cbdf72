/*
 * Finds the TCP socket of a database connection among the process's own descriptors and shuts it
 * down without going through the driver. Find() compares both ends of each open descriptor with
 * the expected ones and keeps a match only if it is the sole one. Cut() may run much later, so it
 * compares the ends again before acting. Addresses are compared as text, hence their normalisation
 * on both sides.
 */
#include "OdbcConnectionSocket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace TolvaneDatabases
{
  namespace
  {
    typedef OdbcConnectionSocket::End End;

    const std::string MAPPED_IPV4 = "::ffff:";


    std::string NormaliseAddress(const std::string& address)
    {
      // An IPv4 connection on an IPv6 socket prints as this prefix and a dotted address; dropping
      // the prefix makes it equal to the plain IPv4 form. Without a dot the address is kept whole.
      const bool mapped =
          (address.compare(0, MAPPED_IPV4.size(), MAPPED_IPV4) == 0 && address.find('.') != std::string::npos);
      return (mapped ? address.substr(MAPPED_IPV4.size()) : address);
    }


    bool ToEnd(End& target, const sockaddr_storage& address)
    {
      char text[INET6_ADDRSTRLEN] = { 0 };
      const void* host = nullptr;
      if (address.ss_family == AF_INET)
      {
        const sockaddr_in& ipv4 = reinterpret_cast<const sockaddr_in&>(address);
        host = &ipv4.sin_addr;
        // Ports arrive in network byte order: unconverted, 5432 would read as 14357 on a
        // little-endian machine.
        target.port = ntohs(ipv4.sin_port);
      }
      else if (address.ss_family == AF_INET6)
      {
        const sockaddr_in6& ipv6 = reinterpret_cast<const sockaddr_in6&>(address);
        host = &ipv6.sin6_addr;
        target.port = ntohs(ipv6.sin6_port);
      }

      if (host == nullptr || inet_ntop(address.ss_family, host, text, sizeof(text)) == nullptr)
      {
        return false;
      }
      target.address = NormaliseAddress(text);
      return true;
    }


    // Both ends of a TCP socket; false for any other descriptor
    bool ReadEnds(End& local, End& peer, int descriptor)
    {
      sockaddr_storage address;
      socklen_t length = sizeof(address);
      if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0 || !ToEnd(local, address))
      {
        return false;
      }

      // getsockname() has overwritten length with the size of the local address, so the full
      // capacity is restored.
      length = sizeof(address);
      return getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0 && ToEnd(peer, address);
    }


    bool Connects(int descriptor, const End& client, const End& server)
    {
      End local, peer;
      // The direction counts: if the server runs in this same process, its accepted socket has the
      // ends reversed and does not match.
      return ReadEnds(local, peer, descriptor) && local == client && peer == server;
    }
  }


  OdbcConnectionSocket::OdbcConnectionSocket() :
    descriptor_(-1),
    client_{ "", 0 },
    server_{ "", 0 }
  {
  }


  OdbcConnectionSocket OdbcConnectionSocket::Find(const End& client, const End& server)
  {
    OdbcConnectionSocket found;
    found.client_ = { NormaliseAddress(client.address), client.port };
    found.server_ = { NormaliseAddress(server.address), server.port };

    const std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir("/proc/self/fd"), closedir);
    if (!folder)
    {
      return OdbcConnectionSocket();
    }

    unsigned int matches = 0;
    while (const dirent* entry = readdir(folder.get()))
    {
      char* end = nullptr;
      const long descriptor = std::strtol(entry->d_name, &end, 10);
      // Skips "." and "..", which hold no number; descriptors that are not TCP sockets fail in
      // ReadEnds().
      if (end != entry->d_name && *end == '\0' && Connects(static_cast<int>(descriptor), found.client_, found.server_))
      {
        found.descriptor_ = static_cast<int>(descriptor);
        matches++;
      }
    }

    // Two matches, as after a dup(), are as useless as none: nothing tells which one the driver
    // uses.
    return (matches == 1 ? found : OdbcConnectionSocket());
  }


  bool OdbcConnectionSocket::Cut() const
  {
    if (!IsKnown())
    {
      return false;
    }

    // The driver may close its descriptor meanwhile, and another socket take
    // its number: the copy holds whichever socket it was, and only ours is shut
    const int copy = fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
    {
      return false;
    }

    const bool ours = Connects(copy, client_, server_);
    // shutdown() acts on the connection behind all its descriptors, so the driver's own is cut
    // too, whereas close() below drops just the copy.
    if (ours)
    {
      (void)shutdown(copy, SHUT_RDWR);
    }
    close(copy);
    return ours;
  }
}
