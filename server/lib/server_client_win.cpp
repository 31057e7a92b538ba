/*
 * Carries one request over a named pipe: open it, write the line, read until the server's end
 * closes. The pipe is opened for overlapped I/O, because that lets each read and write be given up
 * after a time limit. Opening has one deadline for all its tries, while the write and each read
 * get the full timeoutMs of their own. One event serves the operations in turn, so one has to be
 * over before the next starts.
 */
#include "server_client.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "win_handle.h"

namespace kiv::server {

namespace {

// Both values are made signed before subtracting, so a deadline that has passed gives a negative
// number instead of a huge unsigned one.
long long MsLeft(ULONGLONG deadline) {
  return static_cast<long long>(deadline) - static_cast<long long>(::GetTickCount64());
}

// Runs one overlapped read or write to its end within timeoutMs. Returns
// false when the time ran out (the operation is then cancelled); error is
// 0 on success.
bool Finish(HANDLE pipe, OVERLAPPED &overlapped, BOOL started, int timeoutMs, DWORD &count, DWORD &error) {
  error = 0;
  // ERROR_IO_PENDING only says that the operation is still running. Other errors mean that it
  // never started, so the event would not be signalled and waiting would use up the whole limit.
  if (!started && ::GetLastError() != ERROR_IO_PENDING) {
    error = ::GetLastError();
    return true;
  }
  // Cancelling is only a request, so the code then waits until the operation has really ended.
  // Returning earlier would let the system write into the caller's buffer and OVERLAPPED after
  // they are gone.
  if (::WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
    ::CancelIoEx(pipe, &overlapped);
    ::GetOverlappedResult(pipe, &overlapped, &count, TRUE);
    return false;
  }
  if (!::GetOverlappedResult(pipe, &overlapped, &count, FALSE)) error = ::GetLastError();
  return true;
}

}  // namespace

ServerAnswer AskServer(const std::string &endpoint, const std::string &request, int timeoutMs) {
  ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  WinHandle pipe;
  for (;;) {
    pipe.Reset(::CreateFileA(endpoint.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr));
    if (pipe.IsOpen()) break;
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return ServerFailure(ServerReach::notRunning, "no server answers on " + endpoint);
    if (error == ERROR_ACCESS_DENIED)
      return ServerFailure(ServerReach::refused,
                           "no permission to use the server's pipe " + endpoint + ": " + WindowsErrorText(error));
    if (error != ERROR_PIPE_BUSY)
      return ServerFailure(ServerReach::failed,
                           "cannot reach the server on " + endpoint + ": " + WindowsErrorText(error));
    // Every instance is taken: wait for one, within the limit.
    long long left = MsLeft(deadline);
    // This check also keeps 0 away from WaitNamedPipeA, where it stands for the pipe's default
    // timeout. Another client may take the freed instance first, so the loop opens again and waits
    // at most 200 ms at a time.
    if (left <= 0) return ServerSilent(endpoint, timeoutMs);
    ::WaitNamedPipeA(endpoint.c_str(), static_cast<DWORD>(std::min(left, 200LL)));
  }

  WinHandle event(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.Get();
  std::string line = request + "\n";
  DWORD count = 0, error = 0;
  // Only a timeout ends the request here. The error of a failed write is left to the read below,
  // which may still find an answer sent before the pipe closed.
  if (!Finish(pipe.Get(), overlapped,
              ::WriteFile(pipe.Get(), line.data(), static_cast<DWORD>(line.size()), nullptr, &overlapped), timeoutMs,
              count, error))
    return ServerSilent(endpoint, timeoutMs);

  std::string reply;
  char buffer[65536];
  for (;;) {
    ::ResetEvent(event.Get());
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event.Get();
    if (!Finish(pipe.Get(), overlapped, ::ReadFile(pipe.Get(), buffer, sizeof buffer, nullptr, &overlapped), timeoutMs,
                count, error))
      return ServerSilent(endpoint, timeoutMs);
    // The server closing its end shows up as one of these errors, so they mark the end of the
    // answer and have to be tested before the general failure.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) break;
    if (error != 0)
      return ServerFailure(ServerReach::failed,
                           "lost the connection to the server on " + endpoint + ": " + WindowsErrorText(error));
    if (count == 0) break;
    reply.append(buffer, count);
  }
  return AnswerOf(endpoint, std::move(reply));
}

}  // namespace kiv::server
