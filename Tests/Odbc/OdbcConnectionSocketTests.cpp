// The socket of a connection, found by its two ends as a server reports them
// and cut, over loopback TCP connections of the test itself: only the socket
// between those very ends is ever found and cut.

#include <Framework/Odbc/OdbcConnectionSocket.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

using TolvaneDatabases::OdbcConnectionSocket;

namespace
{
  // Asks the kernel which address the socket is bound to, so it also gives ports that were never
  // chosen here: the one a client got on connecting, and the one a listener got by binding to port
  // 0. The port comes in network byte order and is returned in host order.
  unsigned int LocalPort(int descriptor)
  {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
      throw std::runtime_error("getsockname");
    }
    return ntohs(address.sin_port);
  }


  // Sole owner of a descriptor. It can't be copied, because two owners would close the same number
  // twice, and the second close could hit an unrelated socket that had been given the number in
  // between.
  class Descriptor
  {
  public:
    explicit Descriptor(int descriptor) :
      descriptor_(descriptor)
    {
      if (descriptor_ < 0)
      {
        throw std::runtime_error("no descriptor");
      }
    }

    ~Descriptor()
    {
      Close();
    }

    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const
    {
      return descriptor_;
    }

    // May be called more than once: the -1 marks the descriptor as given up, so the destructor
    // does nothing after a close by hand. The reuse test needs this, since there the number soon
    // belongs to another owner.
    void Close()
    {
      if (descriptor_ >= 0)
      {
        close(descriptor_);
        descriptor_ = -1;
      }
    }

  private:
    int descriptor_;
  };


  // A listener on loopback and the connections made to it, both ends of each in this process
  class Loopback
  {
  public:
    Loopback() :
      listener_(socket(AF_INET, SOCK_STREAM, 0))
    {
      // The port stays 0 from the value initialisation, so bind picks a free one and parallel test
      // runs don't collide. GetPort() reads it back afterwards.
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
          listen(listener_.Get(), 8) != 0)
      {
        throw std::runtime_error("cannot listen on loopback");
      }
    }

    unsigned int GetPort() const
    {
      return LocalPort(listener_.Get());
    }

    // The client's descriptor; the server's end goes to accepted
    int Connect(int& accepted)
    {
      const int client = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(GetPort()));
      // The order matters: the kernel completes the connection in the listener's backlog, so
      // connect returns before accept is called, and one thread can play both ends without
      // blocking itself.
      if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
          (accepted = accept(listener_.Get(), nullptr, nullptr)) < 0)
      {
        throw std::runtime_error("cannot connect on loopback");
      }
      return client;
    }

    // The ends of a client's connection, as the server would report them
    OdbcConnectionSocket Find(int client, const std::string& clientAddress = "127.0.0.1")
    {
      // Accepted sockets keep the listener's port, so GetPort() is the server's end of each
      // connection, and only the client's port tells two connections apart.
      return OdbcConnectionSocket::Find({ clientAddress, LocalPort(client) }, { "127.0.0.1", GetPort() });
    }

  private:
    Descriptor listener_;
  };


  // Whether a byte sent on one end arrives on the other
  bool Carries(int from, int to)
  {
    char byte = 'x';
    // MSG_NOSIGNAL makes a send on a broken connection return an error, where SIGPIPE would
    // otherwise end the whole test process.
    return send(from, &byte, 1, MSG_NOSIGNAL) == 1 && recv(to, &byte, 1, 0) == 1;
  }
}


TEST(OdbcConnectionSocket, TheSocketBetweenTheReportedEndsIsFoundAndCutAlone)
{
  Loopback loopback;
  int acceptedCut = -1, acceptedOther = -1;
  // The two declarators are initialised from left to right, so Connect() has filled acceptedCut by
  // the time served takes it over. Swapping them would hand -1 to Descriptor, which throws.
  const Descriptor cut(loopback.Connect(acceptedCut)), served(acceptedCut);
  const Descriptor other(loopback.Connect(acceptedOther)), otherServed(acceptedOther);

  const OdbcConnectionSocket socket = loopback.Find(cut.Get());
  ASSERT_TRUE(socket.IsKnown());
  EXPECT_TRUE(socket.Cut());

  char byte = 0;
  // A result of 0 is end of stream. A closed descriptor would give -1 instead, so this also shows
  // that Cut() ends the connection but leaves the descriptor open for its owner to close.
  EXPECT_EQ(0, recv(cut.Get(), &byte, 1, 0)) << "a wait on the cut socket ends";
  EXPECT_EQ(0, recv(served.Get(), &byte, 1, 0)) << "the other end sees it closed";
  // The second connection has the same addresses and the same server port, so a search that
  // ignored the client's port could have cut this one.
  EXPECT_TRUE(Carries(other.Get(), otherServed.Get()));
  EXPECT_TRUE(Carries(otherServed.Get(), other.Get()));
}


TEST(OdbcConnectionSocket, ServerEndsOfNoSocketOfTheProcessFindNothing)
{
  Loopback loopback;
  int accepted = -1;
  const Descriptor client(loopback.Connect(accepted)), served(accepted);
  const unsigned int port = LocalPort(client.Get());

  // Each row that must not be found differs from the real ends in one value only: server port,
  // client port or client address. A match on just some of the four values would therefore fail a
  // row.
  const struct
  {
    const char* name;
    OdbcConnectionSocket::End client;
    OdbcConnectionSocket::End server;
    bool found;
  } cases[] = {
    { "the very ends", { "127.0.0.1", port }, { "127.0.0.1", loopback.GetPort() }, true },
    { "the client as an IPv4-mapped address", { "::ffff:127.0.0.1", port }, { "127.0.0.1", loopback.GetPort() }, true },
    { "a proxy's end", { "127.0.0.1", port }, { "127.0.0.1", loopback.GetPort() + 1 }, false },
    { "another client port", { "127.0.0.1", port + 1 }, { "127.0.0.1", loopback.GetPort() }, false },
    { "another address", { "127.0.0.2", port }, { "127.0.0.1", loopback.GetPort() }, false },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const OdbcConnectionSocket socket = OdbcConnectionSocket::Find(c.client, c.server);
    EXPECT_EQ(c.found, socket.IsKnown());
  }

  // A default-constructed object stands for no socket, so Cut() has nothing to do and says so with
  // false.
  EXPECT_FALSE(OdbcConnectionSocket().Cut());
  EXPECT_TRUE(Carries(client.Get(), served.Get())) << "nothing was cut";
}


TEST(OdbcConnectionSocket, ASocketThatTookTheDescriptorsNumberIsNeverCut)
{
  Loopback loopback;
  int accepted = -1;
  Descriptor gone(loopback.Connect(accepted));
  const Descriptor goneServed(accepted);
  const OdbcConnectionSocket socket = loopback.Find(gone.Get());
  ASSERT_TRUE(socket.IsKnown());

  // The driver closes its socket, and the number goes to another one
  int newcomerAccepted = -1;
  // The newcomer is opened while the old descriptor is still open. Were it closed first, the
  // kernel could give the freed number to the newcomer at once, and the dup2 below would no longer
  // bring a second descriptor into play.
  const Descriptor newcomer(loopback.Connect(newcomerAccepted)), newcomerServed(newcomerAccepted);
  const int number = gone.Get();
  gone.Close();
  // From here the old number refers to the newcomer's connection, while the object found earlier
  // still describes the one that is gone.
  ASSERT_EQ(number, dup2(newcomer.Get(), number));
  const Descriptor reused(number);

  EXPECT_FALSE(socket.Cut());
  // Both descriptors share one socket, so a cut through the reused number would break the newcomer
  // as well. Sending through one and receiving through the other checks both.
  EXPECT_TRUE(Carries(reused.Get(), newcomerServed.Get()));
  EXPECT_TRUE(Carries(newcomerServed.Get(), newcomer.Get()));
}
