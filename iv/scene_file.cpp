// The scene's file: where the scene goes, the new file beside the output with the old file's
// permission bits and owner, its rename onto the output, the writing in place where the folder
// takes no new file, what a failure leaves, and the replaced file's close on a thread of its
// own. There is no fsync: the output is whole against the run's own end, not against the
// machine's.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "iv/iv.h"
#include "iv/scene_file.h"
#include "iv/signal_cleanup.h"
#include "pdms/pdms.h"

namespace iv {

// The new file is named for the output, so that one a killed run left behind says what it is.
static const char NEW_FILE_SUFFIX[] = ".partial-XXXXXX";

// ---------------------------------------------------------------------------------------------
// Paths

// The folder part of path with its final '/', or "" for a name in the working folder.
static std::string folder_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file that path names once its symbolic links are followed (it need not exist).
static int follow_links(const char *path, std::string *target)
{
    *target = path;
    for (int hops = 0;; hops++) {
        struct stat st;
        if (lstat(target->c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return 0;
        if (hops == 40)
            return ELOOP;
        std::string link(PATH_MAX, '\0');
        const ssize_t n = readlink(target->c_str(), link.data(), link.size());
        if (n < 0)
            return errno;
        if (size_t(n) == link.size())
            return ENAMETOOLONG;
        link.resize(size_t(n));
        *target = link[0] == '/' ? link : folder_of(*target) + link;
    }
}

// The pattern of the new file beside target; a long name is shortened to leave room for the
// suffix in one name of the folder.
static std::string new_file_pattern(const std::string &target)
{
    const std::string folder = folder_of(target);
    std::string name = target.substr(folder.size());
    const size_t room = NAME_MAX - (sizeof NEW_FILE_SUFFIX - 1);
    if (name.size() > room)
        name.resize(room);
    return folder + name + NEW_FILE_SUFFIX;
}

// In a folder with the sticky bit (such as /tmp), only the owner of a file, or of the folder,
// may replace it; a writable file of another user there is written over in place instead.
static bool replacement_refused(const std::string &target, const struct stat &existing)
{
    const std::string folder = folder_of(target);
    struct stat st;
    return geteuid() != 0 && stat(folder.empty() ? "." : folder.c_str(), &st) == 0 &&
           (st.st_mode & S_ISVTX) && existing.st_uid != geteuid() && st.st_uid != geteuid();
}

// ---------------------------------------------------------------------------------------------
// Opening

static int open_stream(SCENE_FILE *f, int fd)
{
    f->stream = fdopen(fd, "w");
    if (f->stream)
        return 0;
    const int error = errno;
    close(fd);
    return error;
}

// A device, a pipe or a socket (or anything else that is not a regular file), as fopen's "w"
// opens it; for these O_TRUNC does nothing.
static int open_directly(SCENE_FILE *f)
{
    f->target = f->path;
    const int fd = open(f->path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    f->known = fstat(fd, &f->st) == 0;
    return open_stream(f, fd);
}

// The owner and group of the file replaced, where the process may set them.
static void give_owner(int fd, const struct stat &existing)
{
    struct stat made;
    if (fstat(fd, &made) != 0 ||
        (made.st_uid == existing.st_uid && made.st_gid == existing.st_gid))
        return;
    if (fchown(fd, existing.st_uid, existing.st_gid) == 0)
        return;
    // Another user's file: its group alone, which a member of that group may give; else ours.
    [[maybe_unused]] const int ignored = fchown(fd, uid_t(-1), existing.st_gid);
}

// The new file beside the target, with the permission bits and, where the process may set
// them, the owner and group of the file it replaces (existing), else those fopen gives.
static int make_new_file(SCENE_FILE *f, const struct stat *existing)
{
    std::string pattern = new_file_pattern(f->target);
    const int fd = make_guarded_file(&pattern);
    if (fd < 0)
        return errno;
    f->temp = pattern;
    int error = 0;
    if (existing) {
        give_owner(fd, *existing);
        if (fchmod(fd, existing->st_mode & 07777) != 0)
            error = errno;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd, 0666 & ~mask) != 0)
            error = errno;
    }
    if (!error)
        error = open_stream(f, fd);
    else
        close(fd);
    if (error) {
        unlink(f->temp.c_str());
        unguard_file();
        f->temp.clear();
    }
    return error;
}

// Renaming the new file onto the old one has the system give back the old file's cached pages
// on the spot, as many as the scene has. A second thread asks for that now, while the scene is
// written: the pages already written to disk go (the others are only sent to be written), and
// the old file's content stays what it was.
static void start_dropping(SCENE_FILE *f)
{
    const int fd = f->existing_fd;
    try {
        f->dropping = std::thread([fd] { posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); });
    } catch (const std::system_error &) {
    }
}

static void stop_dropping(SCENE_FILE *f)
{
    if (f->dropping.joinable())
        f->dropping.join();
}

// Closing the file a scene replaced frees its blocks, which a file system that discards freed
// blocks does while the caller waits (about 40 ms for a scene of 300 MB on such a system). The
// close is left to a thread of its own, so that the program goes on with its last work. The
// thread is detached: a program that ends without waiting for it ends as before, the system
// finishing the close.
static std::atomic<bool> replaced_file_open{false};

void wait_for_replaced_file()
{
    replaced_file_open.wait(true, std::memory_order_acquire);
}

static void close_replaced_file(int fd)
{
    wait_for_replaced_file();
    replaced_file_open.store(true, std::memory_order_relaxed);
    try {
        std::thread([fd] {
            close(fd);
            replaced_file_open.store(false, std::memory_order_release);
            replaced_file_open.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        close(fd);
        replaced_file_open.store(false, std::memory_order_relaxed);
    }
}

int open_scene_file(SCENE_FILE *f, const char *path)
{
    f->path = path;
    struct stat st;
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode))
        return open_directly(f);
    if (int error = follow_links(path, &f->target))
        return error;

    if (stat(f->target.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return errno;
        return make_new_file(f, nullptr);
    }
    // A file the user may not write is refused, though the folder would take its replacement.
    const int fd = open(f->target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    f->known = fstat(fd, &f->st) == 0;
    if (!f->known || !S_ISREG(f->st.st_mode)) {  // it changed since: taken as it is now
        close(fd);
        f->known = false;
        return open_directly(f);
    }
    f->existing_fd = fd;
    if (!replacement_refused(f->target, f->st) && make_new_file(f, &f->st) == 0) {
        f->replacing = true;
        start_dropping(f);
        return 0;
    }

    // The folder takes no new file (it is not writable or full, or will not let another user's
    // file be replaced): the scene is written over the old one, cut to the new length at the end.
    if (pdms::pdms_verbose >= 1)
        std::fprintf(stderr, "WT_OBJ: no new file can be made beside %s: writing it in place\n",
                     path);
    f->existing_fd = -1;
    f->in_place = true;
    f->old_length = f->st.st_size;
    guard_file(f->target.c_str(), fd);
    if (int error = open_stream(f, fd)) {
        unguard_file();
        return error;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Closing

int close_scene_file(SCENE_FILE *f, bool ok)
{
    int error = 0;
    if (ok && f->in_place && f->old_length > 0) {
        // what is left of the old scene beyond the new one
        const off_t length = std::fflush(f->stream) == 0 ? ftello(f->stream) : -1;
        if (length < 0 || (length < f->old_length && ftruncate(fileno(f->stream), length) != 0))
            error = errno ? errno : EIO;
    }
    if (ok && !f->temp.empty()) {
        // the room allocated ahead of the writing past the scene's end
        const off_t length = std::fflush(f->stream) == 0 ? ftello(f->stream) : -1;
        if (length < 0) {
            error = errno ? errno : EIO;
        } else {
            [[maybe_unused]] const int ignored = ftruncate(fileno(f->stream), length);
        }
    }
    errno = 0;
    if (std::fclose(f->stream) != 0 && !error)
        error = errno ? errno : EIO;
    f->stream = nullptr;
    const bool whole = ok && !error;
    stop_dropping(f);

    hold_signals();
    if (!f->temp.empty()) {
        if (whole && rename(f->temp.c_str(), f->target.c_str()) != 0)
            error = errno;
        if (!whole || error)
            unlink(f->temp.c_str());
        unguard_file();
    } else if (f->in_place) {
        // A partly written scene must not pass for a whole one: it is removed, or emptied where
        // the folder does not let it be removed.
        if (!whole && unlink(f->target.c_str()) != 0) {
            [[maybe_unused]] const int ignored = truncate(f->target.c_str(), 0);
        }
        unguard_file();
    }
    release_signals();
    if (f->existing_fd >= 0 && f->replacing && whole && !error)
        close_replaced_file(f->existing_fd);  // renamed over: its last name is gone
    else if (f->existing_fd >= 0)
        close(f->existing_fd);
    f->existing_fd = -1;
    return error;
}

void discard_scene_file(SCENE_FILE *f)
{
    std::fclose(f->stream);
    f->stream = nullptr;
    stop_dropping(f);
    if (!f->temp.empty()) {
        unlink(f->temp.c_str());
        unguard_file();
    } else if (f->in_place) {
        unguard_file();
    }
    if (f->existing_fd >= 0)
        close(f->existing_fd);
    f->existing_fd = -1;
}

}  // namespace iv
