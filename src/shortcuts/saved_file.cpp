// The saved shortcut file on a POSIX file system: one read at start-up, and a
// save that never leaves a half-written shortcut.txt behind.
#include "shortcuts/saved_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include "common/unicode.hpp"

namespace tellarine::shortcuts {
namespace {

std::string os_error_text(int error) { return std::system_category().message(error); }

// Closes the descriptor on every path; `close` reports the error of the last
// write that some file systems only find out at that point.
class File {
 public:
  explicit File(int descriptor) : descriptor_(descriptor) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  int get() const { return descriptor_; }
  int close() {
    const int result = ::close(std::exchange(descriptor_, -1));
    return result == 0 ? 0 : errno;
  }

 private:
  int descriptor_;
};

Status write_all(int descriptor, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(descriptor, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Failure{os_error_text(errno)};
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// The contents reach the disk before this returns: renamed unflushed, the
// file could stand empty under its final name after a power loss on file
// systems that write the rename first (ext4 with delalloc, XFS, btrfs).
Status write_new_file(const std::filesystem::path& path, std::string_view contents) {
  File file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return Failure{os_error_text(errno)};
  if (auto written = write_all(file.get(), contents); !written.ok()) return written;
  if (::fsync(file.get()) != 0) return Failure{os_error_text(errno)};
  if (const int error = file.close(); error != 0) return Failure{os_error_text(error)};
  return {};
}

// Makes a rename inside `directory` durable. Best effort: by now the new file
// stands under its final name and will be read at the next start, so failing
// the save here would leave the running state disagreeing with the file; and
// some file systems refuse to sync a directory at all.
void sync_directory(const std::filesystem::path& directory) {
  File file(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (file.get() >= 0) (void)::fsync(file.get());
}

}  // namespace

Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path) {
  File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Failure{os_error_text(errno)};
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return Failure{os_error_text(errno)};
    }
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  if (!unicode::is_valid_utf8(text)) return Failure{"The file is not valid UTF-8 text."};
  return std::optional<std::string>(std::move(text));
}

std::filesystem::path temporary_path(const std::filesystem::path& path) {
  auto temporary = path;
  temporary.replace_extension(std::to_string(::getpid()) + ".tmp");
  return temporary;
}

Status replace_file(const std::filesystem::path& path, std::string_view contents) {
  std::error_code error;
  // The mode is 0777 before the process's file-creation mask.
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return Failure{error.message()};

  const auto temporary = temporary_path(path);
  Status saved = write_new_file(temporary, contents);
  if (saved.ok() && ::rename(temporary.c_str(), path.c_str()) != 0) saved = Failure{os_error_text(errno)};
  if (!saved.ok()) {
    // unlink, unlike remove, never takes away a directory standing at that name.
    ::unlink(temporary.c_str());
    return saved;
  }
  sync_directory(path.parent_path());
  return {};
}

}  // namespace tellarine::shortcuts
