// The TCP socket of one ODBC connection, found among the process's
// descriptors by the two ends that the server reports for the session, so
// that a call which the server does not end can be ended by cutting it (shut
// down both ways): the driver's wait ends then as on a lost link. Unknown,
// and never cut, on a local socket, behind a pooler or a proxy (the server
// reports the proxy's end) and on a product that does not tell. A value;
// Cut() is safe from any thread while the connection is open.

#pragma once

#include <string>

namespace TolvaneDatabases
{
  class OdbcConnectionSocket
  {
  public:
    // An address as the system writes it (an IPv4 address mapped into IPv6 as IPv4), and a port.
    struct End
    {
      std::string address;
      unsigned int port;

      bool operator==(const End& other) const
      {
        return address == other.address && port == other.port;
      }
    };

    // Unknown.
    OdbcConnectionSocket();

    // The one descriptor of the process connected from client to server;
    // unknown when there is none, or more than one.
    static OdbcConnectionSocket Find(const End& client, const End& server);

    bool IsKnown() const
    {
      return descriptor_ >= 0;
    }

    // Shuts the socket down when the descriptor still holds it (a copy of the
    // descriptor is checked and shut: nothing else is ever cut); false otherwise.
    bool Cut() const;

  private:
    int descriptor_;
    End client_;
    End server_;
  };
}
