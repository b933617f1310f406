#ifndef TESTS_CHILD_H
#define TESTS_CHILD_H

// The tests' one way of running something in a child: a program (argv[0],
// a path, never through a shell) or a function of the test, with its own
// directory, environment, umask, identity, standard input and file-size
// limit. Both outputs are collected; the exit status comes back raw and as
// a code. A child that outlives its deadline is killed with its whole
// process group and the running test fails, saying so.
//
// run and run_fn wait for the child. start hands it back running, for a
// test that acts while it runs (signals it, feeds a pipe, waits for what
// it writes); finish then waits for it. Outputs that go to pipes are read
// only in await_output and finish, so a started child writing more than a
// pipe holds meanwhile needs out_file or err_file.
//
// A child that cannot set itself up exits with 126, one whose program does
// not start with 127.

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

struct RunResult {
	int status;       // raw wait status
	int code;         // exit code, or -1 when it did not exit
	std::string out;  // standard output
	std::string err;  // standard error
	pid_t pid = -1;   // the child's
};

struct RunOptions {
	std::string cwd;                                  // "" keeps the current one
	std::map<std::string, std::string> setenv;        // added or replaced
	std::vector<std::string> unsetenv;                // removed
	int umask = -1;                                   // -1 keeps the current one
	int uid = -1, gid = -1;                           // -1 keeps; else no groups, then these
	std::string input;                                // fed on standard input, unless:
	std::string stdin_file;                           //   read standard input from here
	int stdin_fd = -1;                                //   or from this descriptor
	std::string out_file, err_file;                   // outputs go here instead of back
	long long fsize_limit = -1;                       // bytes; SIGXFSZ is then ignored
	int gate = -1;                                    // read to its end before exec
	std::function<void()> before_exec;                // last step in the child
	int timeout = 120;                                // seconds before the test fails
};

// Child: one started child. Dropping it unfinished kills and reaps it.
struct Child {
	pid_t pid = -1;
	int in = -1, out = -1, err = -1;  // the test's ends of the child's pipes
	size_t sent = 0;
	std::string input, out_file, err_file;
	RunResult result{};
	long long deadline_ms = 0;
	std::string what;                 // named in the deadline's failure
	Child() = default;
	Child(Child &&);
	Child &operator=(Child &&) = delete;
	~Child();
};

// start: starts argv[0] (a path) as opt says.
// Return: the child; pid -1 (and the test failed) when fork fails.
Child start(const std::vector<std::string> &argv, const RunOptions &opt);

// start: runs fn in a child as opt says (cwd, environment, umask, identity,
// limit; no gate, no exec); fn's result is the exit code.
Child start(const std::function<int()> &fn, const RunOptions &opt);

// await_output: reads the child's standard output until it holds text.
// Return: true then; false when it ended without, or the deadline passed.
bool await_output(Child &c, const std::string &text);

// finish: feeds what input is left, collects both outputs and waits.
// Return: what the child did; code -1 when it was killed at its deadline.
RunResult finish(Child &c);

// run: start and finish, with input on standard input.
RunResult run(const std::vector<std::string> &argv, const std::string &input = "",
              const RunOptions &opt = RunOptions());

// run_fn: start and finish of a function.
RunResult run_fn(const std::function<int()> &fn, const RunOptions &opt = RunOptions());

// as_nobody: runs fn in a child that gives up root for uid and gid 65534
// first (a child of an unprivileged run keeps its identity), because
// permission checks cannot fail for root. Its standard error goes to *err
// when err is given. Return: fn's result, or -1 when the child could not
// give up root or did not exit.
int as_nobody(const std::function<int()> &fn, std::string *err = nullptr);

// exec_as: the last steps of a child that the test forks itself (one on a
// terminal): limit, identity, directory, environment, umask, before_exec,
// then argv[0]. Descriptors and input are left as they are.
[[noreturn]] void exec_as(const std::vector<std::string> &argv, const RunOptions &opt);

// run_on_terminal: argv[0] run as opt says (no input, no deadline) on a
// terminal of its own, its controlling one, that passes the text as
// written (no CR LF). Return: the raw status and code, and in out all the
// terminal got; pid -1 (and the test failed) when forkpty fails.
RunResult run_on_terminal(const std::vector<std::string> &argv, const RunOptions &opt);

#endif
