#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

// File services whose calls differ between systems; each platform folder has
// one implementation. Paths are UTF-8; descriptors are the C runtime's.

// The errno of OpenFileForRead for a path that is no regular file.
inline constexpr int kNotRegularFile = EINVAL;
// The errno of OpenFileForRecords for a file that another opener holds for the same.
inline constexpr int kFileHeld = EWOULDBLOCK;

// Opens a regular file for reading without ever blocking (a FIFO with no writer
// is refused at once); -1 with errno set when it cannot be opened, and errno
// kNotRegularFile when it is a FIFO, a device or a folder.
int OpenFileForRead(const std::string& path);
// Creates or empties `path` for writing, held so that no other opener gets in
// while it stays open; -1 when it cannot. A file another opener holds is left intact.
int CreateHeldFile(const std::string& path);
// Opens `path` for appending, created when missing; never truncated, and every
// write lands at the end whatever else writes there. -1 with errno set when it cannot.
int OpenFileForAppend(const std::string& path);
// Opens `path` to add records at its end, created when missing and never emptied:
// a regular file only (errno kNotRegularFile for a FIFO, a device or a folder),
// held against a second opener for the same while it stays open (errno
// kFileHeld; the other's share mode on Windows), readable, and with the rights
// to reserve room and to cut back a write that failed part-way. -1 with errno set.
int OpenFileForRecords(const std::string& path);
// Whether room past a file's end could be set aside.
enum class FileRoom { kReserved, kUnsupported, kNone };
// Sets aside room for `bytes` after the first `size` bytes (the file's size now)
// without changing its size, so that writes into it cannot fail for want of space:
// fallocate with FALLOC_FL_KEEP_SIZE; the allocation size on Windows. kUnsupported
// where the file system has no such call; kNone, with errno set, when the room is
// not there (ENOSPC, a quota).
FileRoom ReserveFileRoom(int fd, uint64_t size, uint64_t bytes);
// Writes at the end of a file from OpenFileForRecords; `written` counts what went
// in, also when it fails part-way. False with errno set.
bool AppendToFile(int fd, const char* data, size_t size, size_t& written);
// Cuts the file back to its first `size` bytes; false with errno set.
bool CutFileTo(int fd, uint64_t size);
// Until what was written is on the disk itself (fsync; FlushFileBuffers); false with errno set.
bool SyncFile(int fd);
bool FileSizeOf(int fd, uint64_t& size);
// Reads at `offset` without a shared file position, so two threads may read at
// once. Bytes read (0 at the end), -1 on failure.
long long ReadFileAt(int fd, uint8_t* buffer, size_t count, uint64_t offset);
// False with errno set when a write fails (ENOSPC on a full disk).
bool WriteAllToFile(int fd, const char* data, size_t size);
void CloseFile(int fd);
// What a failure of the calls above on this thread, with `error` the errno it
// left, says to a user: errno's text, or on Windows the system's own message
// where its error has no POSIX twin (a name the system refuses, a file another
// program holds, a path too long), which errno could only misname.
std::string FileErrorText(int error);

// Where the directory part of `path` ends: the index of its last separator, npos without one.
size_t DirectoryEnd(const std::string& path);
std::string CurrentDirectory();
