// A file that must not outlive its run unfinished: while a file is guarded, SIGINT, SIGTERM,
// SIGHUP and SIGPIPE remove it first (or empty it where it cannot be removed), and then do what
// they would have done (a signal that ends the process still ends it, by that signal). One file is guarded at a time: the scene's new
// file, then each texture image's.
#ifndef IV_SIGNAL_CLEANUP_H
#define IV_SIGNAL_CLEANUP_H

#include <string>

namespace iv {

// Makes a new file from pattern as mkstemp does (its last six characters, "XXXXXX", become the
// file's own) and guards it, with no moment at which a signal could leave it behind. Returns its
// descriptor, or -1 with errno set.
int make_guarded_file(std::string *pattern);

// Guards the existing file at path, open as fd: where it cannot be removed, it is emptied.
void guard_file(const char *path, int fd);

// Stops guarding; the signals are handled as before the guard.
void unguard_file();

// While signals are held, those that arrive wait until they are released: a guarded file can
// take its final name, or be finished, without a signal removing it halfway.
void hold_signals();
void release_signals();

}  // namespace iv

#endif
