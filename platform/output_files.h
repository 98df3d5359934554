// What the program's output files need of the system: files written under a
// name of their own and renamed to their final name once whole, their
// removal when a signal ends the process, and standard streams that no file
// opened later can take the place of.
//
// The temporaries are held in a table that the signal handlers read without
// a lock. Only the thread that starts the run's work makes and releases
// them, and the threads of this layer block the handled signals, so the
// handlers only ever interrupt that thread: what they read is never freed
// under them. That thread blocks them too while it makes or releases one,
// so that a temporary is held exactly while its file is there. The writers
// write through the descriptor that making it gave, and never open it by
// name: one that a handler has removed is never made again. A temporary
// keeps its folder's descriptor open while it is held, and the handlers
// remove it relative to that.
//
// The signals that mean a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGTRAP, SIGSYS) are left alone: memory that may be corrupt is no guide to
// what may be removed.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace plat {

// The folder an output file is written in: a descriptor held open while a
// temporary there is, so that it stays that folder wherever it is moved.
struct output_folder;

// A new file written under a name of its own beside its final name: the
// folder both stand in (none: they are paths from the current folder), the
// names there, and the temporary's path for messages.
struct temporary_file {
  std::shared_ptr<const output_folder> folder;
  std::string name;
  std::string final_name;
  std::string path;
  bool made() const { return !name.empty(); }
};

// Holds the folder open from now on, as the run's output folder: the
// temporaries of a final path that is its path, "/" and a name are made,
// renamed and removed relative to it, and so are the signal handlers'
// removals, so that moving or renaming the folder while the run goes on
// changes nothing: every file lands in it, wherever it now stands. Other
// temporaries go by their paths. False with errno set when the folder
// cannot be opened (its temporaries then go by their paths too); the folder
// held before is let go either way.
bool hold_output_folder(const std::string& path);

// Creates a new empty file in the folder of final_path, under a hidden name
// of its own (created exclusively, open for reading and writing, mode 0666
// less the umask), and holds it until committed or discarded: its
// descriptor, and the file in *temporary; -1 with errno set when it cannot
// be made. The name keeps the final name while the path allows, so that one
// left behind tells what it was (.~NAME.PID.N); otherwise it is shorter, as
// short as the final name when need be, so that a final path that can be
// made has a temporary that can.
int create_temporary(const std::string& final_path, temporary_file* temporary);

// Renames the held file to its final name, replacing what stood there, and
// lets it go. False with errno set when the rename fails; the temporary is
// then removed.
bool commit_temporary(temporary_file* temporary);

// Removes the held file, if it is still there, and lets it go.
void discard_temporary(temporary_file* temporary);

// Takes a commit in place of the rename, when set: the file stays held (and
// is removed by the signal handlers) until release_temporary, so that a
// process that hands its files to another one to name leaves none behind.
// It is given the temporary's path and the final path; its result is
// commit_temporary's.
class commit_taker {
 public:
  virtual bool commit(const std::string& temporary, const std::string& final_path) = 0;

 protected:
  ~commit_taker() = default;
};
void set_commit_taker(commit_taker* taker);
// The temporaries a process can hold at once, those it has handed over
// among them; past it create_temporary fails with EMFILE.
constexpr int kMostHeldTemporaries = 4096;

// The process that takes the temporaries handed over (the commit
// provider's): while it lives, the handlers leave those handed to it, which
// are its to name or remove; once it is gone they remove them too.
void set_temporary_taker(long pid);
// The temporary, named by its path, has reached the taker.
void mark_handed(const std::string& temporary);

// Lets a held temporary, named by its path, go without touching its file
// (another process has renamed or removed it).
void release_temporary(const std::string& temporary);
// Lets every held temporary go so: a fork of the process that holds them.
void let_go_of_temporaries();

// What a process that names the files another one made (paths as
// commit_taker gives them) does in their folder: in the run's output
// folder, relative to its descriptor, as for a temporary of its own.
// The rename replaces what stood at the final path: false with errno set
// when it fails. Neither touches the table of held temporaries.
bool rename_handed(const std::string& temporary, const std::string& final_path);
void remove_handed(const std::string& temporary);

// Removes from the folder ("" the current one) the temporaries that the
// process `pid` made there and left behind (one that a crash or SIGKILL
// ended): names of its own whose end is its pid and serial, but for those
// named in `keep` (file names without the folder). In the run's output
// folder they are found and removed relative to its descriptor.
void remove_temporaries_of(const std::string& folder, long pid, const std::set<std::string>& keep = {});

// The number of temporaries held.
int temporaries_held();

// Closes the descriptor of an output file: 0, or -1 with errno set, as
// close() gives. A network file system or a quota may report only here a
// write it had deferred, so a file whose close fails is not whole. Tests put
// a provider of their own in place of close(); null restores it.
using close_provider = int (*)(int fd);
int close_output_file(int fd);
void set_close_provider(close_provider provider);

// Writes the whole of data, going on after interruptions and short writes:
// the bytes written, and errno set when fewer than all.
size_t write_all(int fd, const void* data, size_t size);

// How many writes (write_all) and closes (close_output_file) of output
// files have failed in this process for want of space (a full disk, a
// quota) so far: a worker tells so of a page whose image failed that way.
uint64_t writes_short_of_space();

// Takes back the last `bytes` written through fd to a regular file, those
// just before its offset, when nothing follows them: the file is cut there
// and the offset left at its new end. Counted back from where the writes
// left it, so what stood in the file before them stays (a file appended
// to, one that messages share). False with errno set when it is not done.
bool take_back_written(int fd, size_t bytes);

// The signals that end the run: every signal whose default action ends the
// process, bar SIGKILL, SIGSTOP, SIGXFSZ and those of a crash. Handlers are
// installed for those whose action is the default: each removes every
// temporary held, then the process ends by the same signal, as it would
// have without the handler. A signal ignored at the start stays ignored, and
// one with a handler of the caller's keeps it. SIGXFSZ, unless the caller
// handles it, is ignored, so that a write past the file-size limit fails
// (EFBIG) and is told like any other.
void remove_temporaries_on_signals();

// Run by those handlers once they have removed the temporaries, before the
// process ends (it must be async-signal-safe): the run's worker processes
// are ended and waited for there, so that none outlives it with files of
// its own. The hook is the setting process's: a fork of it runs none.
void set_signal_ending_hook(void (*hook)());

// The processes whose temporaries in the run's output folder (the current
// folder when none is held) are this process's to remove: the run's
// workers, which hand it theirs. Once the ending hook has run, the handlers
// remove every temporary of theirs left there, those handed over and those
// on their way alike. False when no more can be noted (the process is then
// not to be made). They are the noting process's: a fork of it has none.
bool note_temporary_maker(long pid);

// The descriptor of the output folder held, -1 when none is: a worker
// keeps it when it lets go of the descriptors it was not given.
int held_output_folder_fd();

// Gives each of the standard descriptors 0, 1 and 2 that is closed a
// descriptor of /dev/null opened for reading only: no file opened later is
// given its number, so nothing meant for standard output can land in it,
// and a write there fails (EBADF) as it would on the closed descriptor.
void reserve_standard_descriptors();

// Blocks the handled signals in the calling thread, its mask before them
// into *old when given: a thread made meanwhile starts with them blocked,
// so that the handlers interrupt only the thread that holds temporaries.
void block_run_signals(sigset_t* old);

}  // namespace plat
