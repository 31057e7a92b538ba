/*
 * Connects Win32 file handles to the archive encoding and wraps the common file dialogs. Loading
 * runs from the file through the buffered source to the reader; storing runs from the writer
 * through the buffered sink to the file. The archive only refers to its CFile, which must be open
 * during use and outlive it.
 */
#include "file.h"

#include <algorithm>
#include <cstring>

#include "app.h"

namespace kiv::windows::framework {

BOOL CFile::Open(const char *path, UINT flags) {
  // Releases the old handle first; a failed open therefore leaves the object closed, not on its
  // former file.
  Close();
  const bool writing = (flags & modeWrite) != 0;
  const DWORD disposition = (flags & modeCreateNew) ? CREATE_NEW : (flags & modeCreate) ? CREATE_ALWAYS : OPEN_EXISTING;
  // A writer shares the file with nobody, while a reader lets others read it too.
  handle_ = CreateFileA(path, writing ? GENERIC_WRITE : GENERIC_READ, writing ? 0 : FILE_SHARE_READ, nullptr,
                        disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle_ != INVALID_HANDLE_VALUE;
}

UINT CFile::Read(void *buffer, UINT count) {
  DWORD got = 0;
  if (!ReadFile(handle_, buffer, count, &got, nullptr)) return 0;
  return got;
}

BOOL CFile::Write(const void *data, UINT count) {
  DWORD written = 0;
  return WriteFile(handle_, data, count, &written, nullptr) && written == count;
}

void CFile::Close() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

CArchive::CArchive(CFile *file, UINT mode, int bufferSize)
    : mode_(mode),
      fileBytes_(*file),
      source_(fileBytes_, static_cast<std::size_t>(bufferSize)),
      sink_(fileBytes_, static_cast<std::size_t>(bufferSize)),
      reader_(source_),
      writer_(sink_) {}

std::size_t CArchive::FileBytes::Read(void *buffer, std::size_t count) {
  // A failed read arrives as 0 bytes, which the reader reports as an early end.
  return file_.Read(buffer, static_cast<UINT>(count));
}

void CArchive::FileBytes::Write(const void *data, std::size_t count) {
  if (!file_.Write(data, static_cast<UINT>(count))) throw ArchiveError("the file cannot be written");
}

BOOL CArchive::Close() noexcept {
  // Loading leaves nothing to write. The CFile stays open in either mode.
  if (!IsStoring()) return TRUE;
  try {
    sink_.Flush();
    return TRUE;
  } catch (const ArchiveError &) {
    return FALSE;
  }
}

CFileDialog::CFileDialog(BOOL openFileDialog, const char *defaultExtension, const char *fileName, DWORD flags,
                         const char *filter, CWnd *parent)
    : open_(openFileDialog), parent_(parent), fileName_(32768, '\0') {
  if (defaultExtension) defaultExtension_ = defaultExtension;
  // Copies at most 32767 characters, so the last byte stays zero and ends the name.
  if (fileName) std::strncpy(fileName_.data(), fileName, fileName_.size() - 1);
  // "label|pattern|" becomes the double-zero-terminated list Windows reads.
  if (filter) {
    filter_ = filter;
    std::replace(filter_.begin(), filter_.end(), '|', '\0');
  }
  // For "Text|*.txt|" the bars are already zeros; these two more end the list even if the last bar
  // was left out.
  filter_.append(2, '\0');

  std::memset(&m_ofn, 0, sizeof m_ofn);
  m_ofn.lStructSize = sizeof m_ofn;
  // These pointers lead into the object's own members, which must not be reallocated while the
  // dialog is in use.
  m_ofn.lpstrFilter = filter ? filter_.c_str() : nullptr;
  m_ofn.lpstrFile = fileName_.data();
  m_ofn.nMaxFile = static_cast<DWORD>(fileName_.size());
  m_ofn.lpstrDefExt = defaultExtension ? defaultExtension_.c_str() : nullptr;
  m_ofn.Flags = flags | OFN_EXPLORER;
}

INT_PTR CFileDialog::DoModal() {
  m_ofn.hInstance = AfxGetResourceHandle();
  m_ofn.hwndOwner = AfxGetSafeOwner(parent_ ? parent_->m_hWnd : nullptr);
  const BOOL chosen = open_ ? GetOpenFileNameA(&m_ofn) : GetSaveFileNameA(&m_ofn);
  return chosen ? IDOK : IDCANCEL;
}

}  // namespace kiv::windows::framework
