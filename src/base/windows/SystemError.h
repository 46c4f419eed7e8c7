#pragma once

#include <string>

// The system's own message for a Windows error code (FormatMessageW, in the
// user's language), without its line break; "error N" when it has none.
std::string SystemErrorText(unsigned long code);
// The same as a reason inside a sentence of ours ("Cannot read F: REASON."):
// without its own full stop.
std::string SystemErrorReason(unsigned long code);

// Sets errno for a Windows error, as callers of base/SystemFiles.h decide by it:
// ENOENT, EACCES, ENOSPC, ENAMETOOLONG for the errors that fall under them, EIO
// for the rest. Where errno's text would not mean what the system's error does
// (a name the system refuses, a file another program holds, a path too long),
// the error is kept for ErrnoReason.
void SetErrnoFromSystemError(unsigned long code);
// What a failed file call with Windows error `code` says to a user, as ErrnoReason
// would after SetErrnoFromSystemError: errno's text where it means the same.
std::string FileErrorReason(unsigned long code);
// Sets errno to a value of our own choosing, whose own text is right.
void SetPlainErrno(int error);
// The reason to show for `error`, the errno a failure on this thread left: the
// system's own message kept for it, else errno's text.
std::string ErrnoReason(int error);
