// A passthrough FUSE file system whose daemon answers flock itself (FUSE_CAP_FLOCK_LOCKS), as
// sshfs, rclone and other user-space file systems may: the kernel then records no lock, and a
// process's fdinfo shows none while the daemon enforces it.
//
//     flock-keeping-fs <backing folder> <mount point>
//
// Runs in the foreground until it is unmounted or ended.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs {

// Set once by main() before FUSE starts and only read afterwards, so the handlers' threads share
// it without a lock.
std::string backing;

// FUSE paths start with a slash, so joining is enough: /tmp/b and /x/y give /tmp/b/x/y.
std::string real(const char *path)
{
    return backing + path;
}

// FUSE wants the negated errno where system calls return -1. Hand it the call's value directly,
// before another call can change errno. Other values become 0, which is why read() and write(),
// whose counts matter, do without it.
int result(int value)
{
    return value < 0 ? -errno : 0;
}

void *init(fuse_conn_info *connection, fuse_config *config)
{
    config->use_ino = 1;
    // With no caching time the kernel asks again at each lookup, so a change made straight in the
    // backing folder shows through the mount.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    // A file deleted while open goes at once instead of being renamed to a hidden one; its open
    // descriptor still serves it.
    config->hard_remove = 1;
    // Asked for only where the kernel offers it. Without this flag the kernel would handle flock
    // itself and flock() below would not be called.
    connection->want |= connection->capable & FUSE_CAP_FLOCK_LOCKS;
    return nullptr;
}

int getattr(const char *path, struct stat *info, fuse_file_info *file)
{
    // An open file is asked through its descriptor, which still works after a rename or unlink. By
    // path, lstat describes a symbolic link itself and not its target.
    return result(file ? ::fstat(int(file->fh), info) : ::lstat(real(path).c_str(), info));
}

int readdir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *,
            fuse_readdir_flags)
{
    DIR *folder = ::opendir(real(path).c_str());
    if (!folder)
        return -errno;
    while (const dirent *entry = ::readdir(folder)) {
        // Offset 0 makes libfuse collect the whole listing in one call, so the offset passed in
        // goes unused. A nonzero return means the buffer takes no more.
        if (fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags(0)))
            break;
    }
    ::closedir(folder);
    return 0;
}

int mkdir(const char *path, mode_t mode)
{
    return result(::mkdir(real(path).c_str(), mode));
}

int unlink(const char *path)
{
    return result(::unlink(real(path).c_str()));
}

int rmdir(const char *path)
{
    return result(::rmdir(real(path).c_str()));
}

int rename(const char *from, const char *to, unsigned int flags)
{
    // Flags ask for things plain rename() cannot do, such as not replacing the target, so they are
    // refused instead of ignored.
    return flags ? -EINVAL : result(::rename(real(from).c_str(), real(to).c_str()));
}

int chmod(const char *path, mode_t mode, fuse_file_info *)
{
    return result(::chmod(real(path).c_str(), mode));
}

int truncate(const char *path, off_t size, fuse_file_info *file)
{
    return result(file ? ::ftruncate(int(file->fh), size) : ::truncate(real(path).c_str(), size));
}

int utimens(const char *path, const timespec times[2], fuse_file_info *)
{
    return result(::utimensat(AT_FDCWD, real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int create(const char *path, mode_t mode, fuse_file_info *file)
{
    const int fd = ::open(real(path).c_str(), file->flags, mode);
    if (fd < 0)
        return -errno;
    // The descriptor lives in `fh` until release() closes it. Each open gets its own, and flock
    // locks belong to an open, so two opens of one file can conflict as they should.
    file->fh = uint64_t(fd);
    return 0;
}

int open(const char *path, fuse_file_info *file)
{
    const int fd = ::open(real(path).c_str(), file->flags);
    if (fd < 0)
        return -errno;
    file->fh = uint64_t(fd);
    return 0;
}

int read(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *file)
{
    // The offset goes with the call, so parallel requests on one descriptor do not disturb each
    // other's position.
    const ssize_t n = ::pread(int(file->fh), buffer, size, offset);
    return n < 0 ? -errno : int(n);
}

int write(const char *, const char *buffer, size_t size, off_t offset, fuse_file_info *file)
{
    const ssize_t n = ::pwrite(int(file->fh), buffer, size, offset);
    return n < 0 ? -errno : int(n);
}

int statfs(const char *path, struct statvfs *info)
{
    return result(::statvfs(real(path).c_str(), info));
}

int release(const char *, fuse_file_info *file)
{
    ::close(int(file->fh));
    // Closing the descriptor has also dropped any flock lock still held through it.
    return 0;
}

int fsync(const char *, int, fuse_file_info *file)
{
    return result(::fsync(int(file->fh)));
}

// The daemon's own lock: on the backing file's descriptor, which only this process holds.
int flock(const char *, fuse_file_info *file, int operation)
{
    return result(::flock(int(file->fh), operation));
}

} // namespace fs

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: flock-keeping-fs <backing folder> <mount point>\n");
        return 2;
    }
    char resolved[PATH_MAX];
    // Made absolute, so that later lookups do not depend on the working directory; a missing
    // folder ends the program here, before mounting.
    if (!::realpath(argv[1], resolved)) {
        std::perror("flock-keeping-fs");
        return 2;
    }
    fs::backing = resolved;
    fuse_operations operations = {};
    operations.init = fs::init;
    operations.getattr = fs::getattr;
    operations.readdir = fs::readdir;
    operations.mkdir = fs::mkdir;
    operations.unlink = fs::unlink;
    operations.rmdir = fs::rmdir;
    operations.rename = fs::rename;
    operations.chmod = fs::chmod;
    operations.truncate = fs::truncate;
    operations.utimens = fs::utimens;
    operations.create = fs::create;
    operations.open = fs::open;
    operations.read = fs::read;
    operations.write = fs::write;
    operations.statfs = fs::statfs;
    operations.release = fs::release;
    operations.fsync = fs::fsync;
    operations.flock = fs::flock;
    char foreground[] = "-f";
    // The count passed below leaves out the closing null. Without -s the loop runs several
    // threads, so a flock that waits leaves others free to take the unlock it waits for.
    char *arguments[] = {argv[0], foreground, argv[2], nullptr};
    return fuse_main(3, arguments, &operations, nullptr);
}
