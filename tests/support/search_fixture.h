// A scratch folder tree for tests of the folder walk and the search program.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test_support {

class scratch_folder {
 public:
  scratch_folder();   // a fresh empty folder under the test temp folder
  ~scratch_folder();  // removes it with everything inside
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;

  const std::string& path() const { return path_; }
  // Writes a file (folders on the way are made); gives its full path.
  std::string write(const std::string& relative, const std::string& content = "");
  std::string mkdir(const std::string& relative);
  void symlink(const std::string& target, const std::string& relative);
  void chmod(const std::string& relative, unsigned mode);
  // Copies a file in, writable (corpus files are read-only, and the search
  // program refuses read-only files); gives its full path.
  std::string copy(const std::string& source, const std::string& relative);

 private:
  std::string path_;
};

// The names in a folder, hidden ones too, sorted; none for a folder that
// cannot be read.
std::vector<std::string> names_in(const std::string& folder);

// Result of one run of the built search program.
struct program_run {
  int exit_code = -1;
  std::string out;
  std::string err;
  // The run's processor time, its workers' included, and the peak resident
  // memory of its largest process.
  double seconds = 0;
  long peak_kilobytes = 0;
};

// Runs Zodara.rov with argv[0] "Zodara.rov", the arguments, the C locale and
// the working folder given, and no standard input. With a time limit, a run
// that takes longer is ended by SIGALRM (exit code 128 + 14).
program_run run_search_program(const std::vector<std::string>& args, const std::string& cwd,
                               unsigned seconds_limit = 0);

// Where a run's standard output goes.
enum class program_output {
  captured,  // a file, read back into program_run::out
  closed,    // no descriptor 1 at all
  full,      // /dev/full: every write fails with ENOSPC
  pipe,      // a pipe whose reader takes pipe_bytes, then closes it
  // A pipe of one page that nothing reads until the run has ended; what it
  // then holds is read into program_run::out.
  unread_pipe,
  // The same with its end non-blocking: a write that finds it full fails
  // (EAGAIN).
  unread_nonblocking_pipe,
};
struct program_setup {
  program_output out = program_output::captured;
  // With captured output: what the file holds before the run, which then
  // has it opened for appending, as ">>" does; program_run::out is all of it.
  std::string appended_to;
  size_t pipe_bytes = 0;
  // The largest file the run may write (RLIMIT_FSIZE, 0: no limit). SIGXFSZ
  // keeps its default action, as every signal does.
  unsigned long file_size_limit = 0;
  // The largest address space the run may take (RLIMIT_AS, 0: no limit),
  // so that its memory runs out.
  unsigned long address_space_limit = 0;
  // Held to one processor (the first the test may run on), as `taskset -c`.
  bool one_processor = false;
  // Sent once the file `signal_when` (in the working folder) exists, or
  // once the run has ended without it; 0: none. With an unread pipe and no
  // such file, sent once the run has written to the pipe and has then
  // written nothing more for a while (it is stuck on the full pipe).
  int signal = 0;
  std::string signal_when;
  // Renamed to move_to (both in the working folder) once `signal_when`
  // exists, before the signal, if any, is sent.
  std::string move_from, move_to;
  unsigned seconds_limit = 0;
};
// The same under the setup; for a run that a signal ended, exit_code is
// 128 + the signal.
program_run run_search_program(const std::vector<std::string>& args, const std::string& cwd,
                               const program_setup& setup);

}  // namespace test_support
