#ifndef TESTS_TESTUTIL_H
#define TESTS_TESTUTIL_H

// Helpers shared by the tests: running a program with a given standard input,
// scratch directories and whole-file reads and writes. They use only the
// system library, so that a fault in the code under test cannot hide here.

#include <map>
#include <set>
#include <string>
#include <vector>

struct RunResult {
	int status;       // raw wait status
	int code;         // exit code, or -1 when killed by a signal
	std::string out;  // standard output
	std::string err;  // standard error
};

struct RunOptions {
	std::string cwd;                                  // "" keeps the current one
	std::map<std::string, std::string> setenv;       // added or replaced
	std::vector<std::string> unsetenv;               // removed
	int umask = -1;                                   // -1 keeps the current one
	std::string stdin_file;                           // read standard input from here instead
};

// exec_in: the last steps of a child: changes to cwd (unless ""), updates
// the environment, sets the umask (unless -1) and executes argv[0] (a
// path). Exits with 126 when the directory cannot be entered, 127 when the
// program does not start.
[[noreturn]] void exec_in(const std::vector<std::string> &argv, const std::string &cwd,
                          const std::map<std::string, std::string> &setenv,
                          const std::vector<std::string> &unsetenv, int umask);

// run: starts argv[0] (a path) with input on standard input and collects
// both outputs. Never goes through a shell.
RunResult run(const std::vector<std::string> &argv, const std::string &input = "",
              const RunOptions &opt = RunOptions());

// TempDir: a fresh directory below $TMPDIR or /tmp, removed with everything
// in it (whatever the modes) when the object goes.
struct TempDir {
	std::string path;
	TempDir();
	~TempDir();
	std::string operator/(const std::string &name) const { return path + "/" + name; }
};

void rm_rf(const std::string &path);
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data, int mode = 0644);
bool path_exists(const std::string &path);  // lstat succeeds
std::vector<std::string> list_tree(const std::string &dir);  // sorted relative paths
int mode_of(const std::string &path);           // permission bits (lstat), -1 when missing
std::string link_target(const std::string &path);  // a symbolic link's text, "" when none
std::set<int> open_fds();                       // descriptors 0..1023 held, probed with fcntl
bool no_children();                             // wait finds no child left (ECHILD)

#endif
