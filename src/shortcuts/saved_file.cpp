// The saved shortcut file on a POSIX file system: one bounded read at
// start-up, and a save that never leaves a half-written shortcut.txt behind.
#include "shortcuts/saved_file.hpp"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "common/unicode.hpp"

namespace tellarine::shortcuts {
namespace {

// Far above any shortcut line, small enough that a wrong file costs nothing.
constexpr std::size_t kLargestFile = 64 * 1024;
// As the kernel's own limit on a chain of links.
constexpr int kMostLinks = 40;

std::string os_error_text(int error) { return std::system_category().message(error); }

// Closes the descriptor on every path.
class File {
 public:
  explicit File(int descriptor) : descriptor_(descriptor) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  int get() const { return descriptor_; }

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

// The file a save replaces: `path` itself, or, when `path` is a symbolic link
// (or a chain of them) that ends at a regular file or at nothing yet, the file
// at its end, so that the user's link stays and goes on naming the shortcut.
// A link to anything else (a device, a FIFO, a directory) is replaced itself,
// as a plain save would: writing through it could overwrite a device node.
Result<std::filesystem::path> file_to_replace(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int hop = 0; hop <= kMostLinks; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno == ENOENT) return current;
      return Failure{os_error_text(errno)};
    }
    if (!S_ISLNK(info.st_mode)) return S_ISREG(info.st_mode) ? current : path;
    std::error_code error;
    const auto target = std::filesystem::read_symlink(current, error);
    if (error) return Failure{error.message()};
    // Joined without normalising: the kernel resolves ".." after the links
    // in the directory part, as it does when it follows the link itself.
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return Failure{os_error_text(ELOOP)};
}

// The process id in the name of a temporary file of `target`
// ("shortcut.4242.tmp"), or nothing when the name is not of that form.
std::optional<pid_t> saver_of(const std::string& name, const std::filesystem::path& target) {
  const std::string prefix = target.stem().string() + ".";
  const std::string suffix = ".tmp";
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  const std::string_view digits(name.data() + prefix.size(), name.size() - prefix.size() - suffix.size());
  // Decimal as a save writes it: digits only, no leading zero.
  if (digits.front() == '0' || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

// Removes the temporary files that saves of `target` left behind when their
// process was killed before the rename. A file is stale only when it is a
// regular file, no process runs under the id in its name, and nobody holds
// the lock a saver keeps on its temporary file until the rename: the id
// protects a saver that is still running (and the files of whatever process
// took the id over), the lock one that runs in another process id namespace
// sharing this folder. Best effort: a file that cannot be judged stays.
void remove_stale_temporary_files(const std::filesystem::path& target) {
  const std::filesystem::path directory = target.parent_path().empty() ? "." : target.parent_path();
  std::error_code error;
  std::filesystem::directory_iterator entries(directory, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::filesystem::path& candidate = entries->path();
    const auto pid = saver_of(candidate.filename().string(), target);
    if (!pid) continue;
    File file(::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    ::unlink(candidate.c_str());
  }
}

// Writes the temporary file, flushes it to the disk and renames it over
// `target`. The contents reach the disk before the rename: renamed unflushed,
// the file could stand empty under its final name after a power loss on file
// systems that write the rename first (ext4 with delalloc, XFS, btrfs).
Status write_and_rename(const std::filesystem::path& temporary, const std::filesystem::path& target,
                        std::string_view contents, std::optional<mode_t> mode) {
  File file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return Failure{os_error_text(errno)};
  // Held until the descriptor closes after the rename: it tells the clean-up
  // of another process that this file is being saved. Without it the save
  // still works, so a refusal is no failure.
  (void)::flock(file.get(), LOCK_EX | LOCK_NB);
  // Only a file of our own gets the mode: whatever a link at the temporary
  // name leads to is no business of ours to change.
  struct stat info {};
  if (mode && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && ::fchmod(file.get(), *mode) != 0) {
    return Failure{os_error_text(errno)};
  }
  if (auto written = write_all(file.get(), contents); !written.ok()) return written;
  if (::fsync(file.get()) != 0) return Failure{os_error_text(errno)};
  // Renamed before the close, which gives up the lock. After a successful
  // fsync the close has nothing left to report.
  if (::rename(temporary.c_str(), target.c_str()) != 0) return Failure{os_error_text(errno)};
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
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come;
  // O_NOCTTY keeps a terminal from becoming ours. Nothing is read before fstat
  // has shown a regular file: a device such as /dev/zero never ends.
  File file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Failure{os_error_text(errno)};
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return Failure{os_error_text(errno)};
  if (S_ISDIR(info.st_mode)) return Failure{os_error_text(EISDIR)};
  if (!S_ISREG(info.st_mode)) return Failure{"The file is not a regular file."};
  const Failure too_large{"The file is larger than 64 KiB."};
  if (static_cast<std::uintmax_t>(info.st_size) > kLargestFile) return too_large;

  // Read to one byte past the bound, for a file that grew after the fstat.
  std::string text(kLargestFile + 1, '\0');
  std::size_t length = 0;
  while (length < text.size()) {
    const ssize_t count = ::read(file.get(), text.data() + length, text.size() - length);
    if (count < 0) {
      if (errno == EINTR) continue;
      return Failure{os_error_text(errno)};
    }
    if (count == 0) break;
    length += static_cast<std::size_t>(count);
  }
  if (length > kLargestFile) return too_large;
  text.resize(length);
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

  auto target = file_to_replace(path);
  if (!target.ok()) return target.failure();
  remove_stale_temporary_files(target.value());
  // A file the user restricted (say to 0600) stays restricted.
  std::optional<mode_t> mode;
  if (struct stat info {}; ::stat(target->c_str(), &info) == 0 && S_ISREG(info.st_mode)) mode = info.st_mode & 0777;

  const auto temporary = temporary_path(target.value());
  if (auto saved = write_and_rename(temporary, target.value(), contents, mode); !saved.ok()) {
    // unlink, unlike remove, never takes away a directory standing at that name.
    ::unlink(temporary.c_str());
    return saved;
  }
  sync_directory(target->parent_path());
  return {};
}

}  // namespace tellarine::shortcuts
