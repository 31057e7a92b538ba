// A file, the archive that reads and writes it in fields, and the open/save
// file dialog.
#pragma once

#include <windows.h>
#include <commdlg.h>

#include <string>
#include <vector>

#include "archive_codec.h"
#include "cstring.h"
#include "window.h"

namespace kiv::windows::framework {

// A file handle that closes itself; movable, not copyable.
class CFile {
 public:
  enum OpenFlags : UINT { modeRead = 0x0000, modeWrite = 0x0001, modeCreate = 0x1000, modeCreateNew = 0x10000 };

  CFile() = default;
  ~CFile() { Close(); }
  CFile(const CFile &) = delete;
  CFile &operator=(const CFile &) = delete;

  // modeRead opens an existing file; modeCreate | modeWrite creates it or
  // cuts it to zero length; modeCreateNew | modeWrite creates it only when
  // nothing (not even a link) has that name. FALSE when the file cannot be
  // opened; GetLastError tells why.
  BOOL Open(const char *path, UINT flags);
  // Takes over a handle opened elsewhere, which it closes.
  void Attach(HANDLE handle) {
    Close();
    handle_ = handle;
  }
  // Bytes read, fewer than asked at the end of the file or on a read error.
  UINT Read(void *buffer, UINT count);
  // FALSE when not every byte could be written.
  BOOL Write(const void *data, UINT count);
  void Close();

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Fields in the archive encoding over a CFile, through a buffer. A loading
// archive offers Reader(), a storing one Writer(); both throw
// ArchiveError when the data ends early, is damaged or cannot be
// written. A storing archive writes its buffer out when full and at Close;
// one destroyed without Close drops what it still buffers.
class CArchive {
 public:
  enum Mode { store = 0, load = 1 };

  CArchive(CFile *file, UINT mode, int bufferSize = 4096);
  CArchive(const CArchive &) = delete;
  CArchive &operator=(const CArchive &) = delete;

  BOOL IsStoring() const { return mode_ == store; }
  BOOL IsLoading() const { return mode_ == load; }
  ArchiveReader &Reader() { return reader_; }
  ArchiveWriter &Writer() { return writer_; }
  // Writes out what a storing archive still buffers; FALSE when the file
  // did not take it.
  BOOL Close() noexcept;

 private:
  // The file as the archive's raw byte source and sink.
  class FileBytes : public ByteSource, public ByteSink {
   public:
    explicit FileBytes(CFile &file) : file_(file) {}
    std::size_t Read(void *buffer, std::size_t count) override;
    void Write(const void *data, std::size_t count) override;

   private:
    CFile &file_;
  };

  UINT mode_;
  FileBytes fileBytes_;
  BufferedSource source_;
  BufferedSink sink_;
  ArchiveReader reader_;
  ArchiveWriter writer_;
};

// The common open or save dialog. The filter is given as "label|pattern|"
// pairs; the chosen file's full path is GetPathName after IDOK.
class CFileDialog {
 public:
  CFileDialog(BOOL openFileDialog, const char *defaultExtension = nullptr, const char *fileName = nullptr,
              DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char *filter = nullptr,
              CWnd *parent = nullptr);
  CFileDialog(const CFileDialog &) = delete;
  CFileDialog &operator=(const CFileDialog &) = delete;

  // IDOK when a file was chosen, IDCANCEL otherwise.
  INT_PTR DoModal();
  CString GetPathName() const { return CString(fileName_.data()); }

  OPENFILENAMEA m_ofn;

 private:
  bool open_;
  CWnd *parent_;
  std::string defaultExtension_;
  std::string filter_;
  std::vector<char> fileName_;
};

}  // namespace kiv::windows::framework
