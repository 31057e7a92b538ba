/*
 * Serves requests over a named pipe from one loop with overlapped I/O. The loop waits on the stop
 * event, the listening instance and the clients whose operation is pending, then completes
 * whatever has finished. An accepted instance passes from the listener to a new client, which
 * reads until there is something to send and then writes it, with at most one operation in flight.
 * Clients that are closed, finished or past their deadline are removed at the end of a pass. Other
 * threads take part only through the stop event.
 */
#include "server_transport.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "license_server.h"
#include "win_handle.h"

namespace kiv::server {

namespace {

constexpr DWORD kPipeBufferSize = 65536;

// Set by RequestServerStop, from the service's control handler or the
// console's Ctrl+C handler; made once, before any of them can run.
HANDLE StopEvent() {
  // Manual reset keeps it signalled once set, so the zero-timeout check after the wait still sees
  // it, and a stop requested before Serve is not lost.
  static HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// One instance of the named pipe with its overlapped operation; the
// OVERLAPPED stays where it is while an operation is pending.
struct PipeInstance {
  WinHandle pipe;
  WinHandle event{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED overlapped{};
  bool pending = false;

  // Ends a pending operation before its buffers go.
  void Cancel() {
    if (!pending) return;
    // CancelIoEx only asks for the cancel. The waiting GetOverlappedResult returns once the system
    // has finished with the OVERLAPPED, also when the operation completed normally in the
    // meantime.
    DWORD count = 0;
    ::CancelIoEx(pipe.Get(), &overlapped);
    ::GetOverlappedResult(pipe.Get(), &overlapped, &count, TRUE);
    pending = false;
  }
  ~PipeInstance() { Cancel(); }
};

struct PipeClient {
  PipeClient(bool turnedAway, long long nowMs) : connection(turnedAway, nowMs) {}
  PipeInstance instance;
  ClientConnection connection;
  // Tells what the pending operation is: a write if true, otherwise a read.
  bool writing = false;
  bool closed = false;
  char buffer[4096];
};

bool SomeoneServesOn(const std::string &name) {
  // A busy pipe counts as served too: the name exists, but all its instances are taken at that
  // moment.
  WinHandle probe(::CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  return probe.IsOpen() || ::GetLastError() == ERROR_PIPE_BUSY;
}

class PipeTransport : public ServerTransport {
 public:
  explicit PipeTransport(std::string name) : name_(std::move(name)) {
    // The first instance claims the name: with another server on it,
    // the creation is refused. Wine does not refuse it, so a server that
    // answers there is looked for first.
    if (SomeoneServesOn(name_)) throw std::runtime_error("another server is already running on pipe " + name_);
    listener_ = CreateInstance(true);
    Listen();
  }

  void Serve(ServerEngine &engine) override {
    while (!engine.Stopping()) WaitForEvents(engine);
    // The answer to STOP goes out after the shutdown line is written.
    listener_.reset();
    // All clients share these two seconds. Each wait is at most 100 ms, so that the deadline is
    // checked again while a write hangs.
    long long deadline = NowMilliseconds() + 2000;
    for (auto &client : clients_) {
      while (!client->closed && client->writing && NowMilliseconds() < deadline) {
        ::WaitForSingleObject(client->instance.event.Get(), 100);
        CompleteWrite(*client);
      }
    }
  }

 private:
  std::unique_ptr<PipeInstance> CreateInstance(bool first) {
    auto instance = std::make_unique<PipeInstance>();
    DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    if (first) openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    instance->pipe.Reset(::CreateNamedPipeA(
        name_.c_str(), openMode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kPipeBufferSize, kPipeBufferSize, 0, nullptr));
    if (!instance->pipe.IsOpen()) {
      DWORD error = ::GetLastError();
      // With the first-instance flag, a name already in use shows up as a refused creation, so
      // only the first instance translates these codes.
      if (first && (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY))
        throw std::runtime_error("another server is already running on pipe " + name_);
      throw std::runtime_error("cannot create pipe " + name_ + ": " + WindowsErrorText(error));
    }
    return instance;
  }

  // Waits for the next client on the listening instance.
  void Listen() {
    PipeInstance &instance = *listener_;
    ::ResetEvent(instance.event.Get());
    instance.overlapped = OVERLAPPED{};
    instance.overlapped.hEvent = instance.event.Get();
    if (::ConnectNamedPipe(instance.pipe.Get(), &instance.overlapped)) {
      ::SetEvent(instance.event.Get());
      return;
    }
    // A client may connect between the creation of the pipe and this call. No completion will
    // follow then, so the event is set by hand and WaitForEvents sees both cases alike.
    DWORD error = ::GetLastError();
    if (error == ERROR_IO_PENDING) {
      instance.pending = true;
    } else if (error == ERROR_PIPE_CONNECTED) {
      ::SetEvent(instance.event.Get());
    } else {
      throw std::runtime_error("cannot wait for clients on " + name_ + ": " + WindowsErrorText(error));
    }
  }

  std::size_t Count(bool turnedAway) const {
    return static_cast<std::size_t>(std::count_if(clients_.begin(), clients_.end(), [&](const auto &client) {
      // A client that has closed or been answered in full holds no slot.
      return !client->closed && !client->connection.Finished() && client->connection.TurnedAway() == turnedAway;
    }));
  }

  // A negative wait means no limit. With -1 from the engine and clients that have 5000 and 1200 ms
  // left, the result is 1200; without clients it is INFINITE. A deadline already past gives 0, and
  // a wait of 90000 is cut to 60000.
  DWORD WaitLimitMs(ServerEngine &engine, long long now) const {
    long long wait = engine.MsUntilWork(now);
    for (const auto &client : clients_) {
      long long left = std::max(0LL, client->connection.DeadlineMs() - now);
      if (wait < 0 || left < wait) wait = left;
    }
    return wait < 0 ? INFINITE : static_cast<DWORD>(std::min(wait, 60000LL));
  }

  void WaitForEvents(ServerEngine &engine) {
    // WaitForMultipleObjects fails above 64 handles, so the client limits must leave room for the
    // stop event and the listener.
    std::vector<HANDLE> handles{StopEvent()};
    // With too many turned-away clients the listener is left out of the wait; its event stays set
    // once a client has connected and would wake the loop again and again.
    bool accepting = Count(true) < kMaxTurnedAway;
    if (accepting) handles.push_back(listener_->event.Get());
    for (const auto &client : clients_)
      if (client->instance.pending) handles.push_back(client->instance.event.Get());
    // The index of the handle that woke the wait is not used. Each event is polled below, so one
    // pass serves all that are ready.
    DWORD woke = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                          WaitLimitMs(engine, NowMilliseconds()));
    if (woke == WAIT_FAILED)
      throw std::runtime_error("cannot wait for requests: " + WindowsErrorText(::GetLastError()));
    long long now = NowMilliseconds();
    if (::WaitForSingleObject(StopEvent(), 0) == WAIT_OBJECT_0) {
      engine.ShutDown(now);
      return;
    }
    engine.Tick(now);
    for (auto &client : clients_) {
      // A request handled earlier in this loop may have stopped the engine; answers still being
      // written are then finished in Serve.
      if (engine.Stopping()) return;
      if (!client->instance.pending || ::WaitForSingleObject(client->instance.event.Get(), 0) != WAIT_OBJECT_0)
        continue;
      if (client->writing)
        CompleteWrite(*client);
      else
        CompleteRead(*client, engine);
    }
    if (engine.Stopping()) return;
    // Accepting waits until the loop is over, because it appends to clients_ and would invalidate
    // the loop's iterators.
    if (accepting && ::WaitForSingleObject(listener_->event.Get(), 0) == WAIT_OBJECT_0) AcceptClient();
    DropFinished(NowMilliseconds());
  }

  void AcceptClient() {
    DWORD count = 0;
    listener_->pending = false;
    bool connected = ::GetOverlappedResult(listener_->pipe.Get(), &listener_->overlapped, &count, FALSE) ||
                     ::GetLastError() == ERROR_PIPE_CONNECTED;
    // The old instance stays open in this local while the next one is created, so the pipe name is
    // held without a gap.
    std::unique_ptr<PipeInstance> instance = std::move(listener_);
    listener_ = CreateInstance(false);
    Listen();
    if (!connected) return;
    // Counted before the newcomer joins clients_: with kMaxConnections already served, it is
    // turned away and gets a write instead of a read.
    bool turnedAway = this->Count(false) >= kMaxConnections;
    auto client = std::make_unique<PipeClient>(turnedAway, NowMilliseconds());
    client->instance.pipe = std::move(instance->pipe);
    PipeClient &added = *client;
    clients_.push_back(std::move(client));
    if (turnedAway)
      StartWrite(added);
    else
      StartRead(added);
  }

  void Prepare(PipeClient &client) {
    ::ResetEvent(client.instance.event.Get());
    client.instance.overlapped = OVERLAPPED{};
    client.instance.overlapped.hEvent = client.instance.event.Get();
  }

  void StartRead(PipeClient &client) {
    Prepare(client);
    client.writing = false;
    if (!::ReadFile(client.instance.pipe.Get(), client.buffer, sizeof client.buffer, nullptr,
                    &client.instance.overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      // The client has gone or closed its side.
      client.instance.pending = false;
      client.connection.EndOfInput();
      if (!client.connection.Answered()) client.closed = true;
      return;
    }
    // A read that succeeds at once also sets the event, so it counts as pending too and its bytes
    // are picked up in CompleteRead.
    client.instance.pending = true;
  }

  void StartWrite(PipeClient &client) {
    Prepare(client);
    client.writing = true;
    // Longer answers go out in pieces: 150000 bytes take writes of 65536, 65536 and 18928 if each
    // is sent in full.
    DWORD size = static_cast<DWORD>(std::min<std::size_t>(client.connection.UnsentSize(), kPipeBufferSize));
    if (!::WriteFile(client.instance.pipe.Get(), client.connection.UnsentData(), size, nullptr,
                     &client.instance.overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      client.closed = true;
      return;
    }
    client.instance.pending = true;
  }

  void CompleteRead(PipeClient &client, ServerEngine &engine) {
    DWORD got = 0;
    bool ok = client.instance.pending &&
              ::GetOverlappedResult(client.instance.pipe.Get(), &client.instance.overlapped, &got, FALSE);
    client.instance.pending = false;
    if (!ok || got == 0) {
      client.connection.EndOfInput();
      if (!client.connection.Answered()) client.closed = true;
      return;
    }
    std::string request;
    if (client.connection.Take(client.buffer, got, request) == ClientConnection::Input::request)
      client.connection.Answer(engine.Handle(request, NowMilliseconds()), NowMilliseconds());
    // With nothing to send and no more input expected, no operation is started, and the client
    // stays only until DropFinished takes it.
    if (client.connection.UnsentSize() > 0)
      StartWrite(client);
    else if (!client.connection.InputDone())
      StartRead(client);
  }

  void CompleteWrite(PipeClient &client) {
    DWORD sent = 0;
    bool ok = client.instance.pending &&
              ::GetOverlappedResult(client.instance.pipe.Get(), &client.instance.overlapped, &sent, FALSE);
    // Serve also calls this after a wait that timed out; an unfinished write then stays pending.
    if (!ok && ::GetLastError() == ERROR_IO_INCOMPLETE) return;
    client.instance.pending = false;
    if (!ok) {
      client.closed = true;
      return;
    }
    client.connection.Sent(sent);
    if (client.connection.UnsentSize() > 0)
      StartWrite(client);
    else if (!client.connection.InputDone())
      StartRead(client);
    else
      client.writing = false;
  }

  void DropFinished(long long now) {
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                  [&](const auto &client) {
                                    return client->closed || client->connection.Finished() ||
                                           client->connection.DeadlineMs() <= now;
                                  }),
                   clients_.end());
  }

  std::string name_;
  std::unique_ptr<PipeInstance> listener_;
  // Held by pointer, so that the OVERLAPPED and the buffer of a pending operation keep their
  // address when the vector grows or closes a gap.
  std::vector<std::unique_ptr<PipeClient>> clients_;
};

}  // namespace

void RequestServerStop() { ::SetEvent(StopEvent()); }

std::unique_ptr<ServerTransport> ClaimEndpoint(const std::string &endpoint) {
  return std::make_unique<PipeTransport>(endpoint);
}

}  // namespace kiv::server
