// The temporary files (TempFile) this process holds open. Each keeps one handle, opened with
// FILE_FLAG_DELETE_ON_CLOSE for the file's whole life, so that the system removes the file when
// that handle closes, also when the process is killed. Such a file has a name only so that the
// library's reader and writer can open it (sharing deletion, as its owner's handle requires); the
// writer writes it in place instead of putting a new file beside it (see ReplacingFileWriter).
#pragma once

#include "platform/windows/SysCalls.hpp"

namespace ravelkin::platform::windows {

// Whether `file` (as GetFileInformationByHandle describes it) is one of this process's temporary
// files, held by a TempFile that still lives.
bool isScratchFile(const BY_HANDLE_FILE_INFORMATION& file) noexcept;

}  // namespace ravelkin::platform::windows
