#include "server_client.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "win_handle.h"

namespace kiv::server {

namespace {

long long msLeft(ULONGLONG deadline) {
  return static_cast<long long>(deadline) - static_cast<long long>(::GetTickCount64());
}

// Runs one overlapped read or write to its end within timeoutMs. Returns
// false when the time ran out (the operation is then cancelled); error is
// 0 on success.
bool finish(HANDLE pipe, OVERLAPPED &overlapped, BOOL started, int timeoutMs, DWORD &count, DWORD &error) {
  error = 0;
  if (!started && ::GetLastError() != ERROR_IO_PENDING) {
    error = ::GetLastError();
    return true;
  }
  if (::WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
    ::CancelIoEx(pipe, &overlapped);
    ::GetOverlappedResult(pipe, &overlapped, &count, TRUE);
    return false;
  }
  if (!::GetOverlappedResult(pipe, &overlapped, &count, FALSE)) error = ::GetLastError();
  return true;
}

}  // namespace

ServerAnswer askServer(const std::string &endpoint, const std::string &request, int timeoutMs) {
  ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  WinHandle pipe;
  for (;;) {
    pipe.Reset(::CreateFileA(endpoint.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr));
    if (pipe.IsOpen()) break;
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return serverFailure(ServerReach::notRunning, "no server answers on " + endpoint);
    if (error == ERROR_ACCESS_DENIED)
      return serverFailure(ServerReach::refused,
                           "no permission to use the server's pipe " + endpoint + ": " + windowsErrorText(error));
    if (error != ERROR_PIPE_BUSY)
      return serverFailure(ServerReach::failed,
                           "cannot reach the server on " + endpoint + ": " + windowsErrorText(error));
    // Every instance is taken: wait for one, within the limit.
    long long left = msLeft(deadline);
    if (left <= 0) return serverSilent(endpoint, timeoutMs);
    ::WaitNamedPipeA(endpoint.c_str(), static_cast<DWORD>(std::min(left, 200LL)));
  }

  WinHandle event(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.Get();
  std::string line = request + "\n";
  DWORD count = 0, error = 0;
  if (!finish(pipe.Get(), overlapped,
              ::WriteFile(pipe.Get(), line.data(), static_cast<DWORD>(line.size()), nullptr, &overlapped), timeoutMs,
              count, error))
    return serverSilent(endpoint, timeoutMs);

  std::string reply;
  char buffer[65536];
  for (;;) {
    ::ResetEvent(event.Get());
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event.Get();
    if (!finish(pipe.Get(), overlapped, ::ReadFile(pipe.Get(), buffer, sizeof buffer, nullptr, &overlapped), timeoutMs,
                count, error))
      return serverSilent(endpoint, timeoutMs);
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) break;
    if (error != 0)
      return serverFailure(ServerReach::failed,
                           "lost the connection to the server on " + endpoint + ": " + windowsErrorText(error));
    if (count == 0) break;
    reply.append(buffer, count);
  }
  return answerOf(endpoint, std::move(reply));
}

}  // namespace kiv::server
