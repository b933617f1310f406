#ifndef TESTS_SCENE_H
#define TESTS_SCENE_H

// The one scene the installer tests run an installer in, and the one
// reading of the line an installer says before it unpacks. A test file
// derives what is its own (a package command on PATH, outputs to files, a
// directory for its installers) from InstallerScene.

#include <string>
#include <vector>

#include "testutil.h"

// InstallerScene: a scratch top holding TMPDIR (tmp), the directory the
// installer starts in (home) and the user's PATH (tools: mkdir and cp,
// which the test packages' install commands need, and no vn), with
// VN_RECORD naming record and umask 022. Every variable that the
// installer, its runner or a test package reads is removed besides: a run
// never depends on the environment the tests were started in, and a test
// that wants one of them sets it.
struct InstallerScene {
	TempDir top;
	std::string tmp = top / "tmp";
	std::string home = top / "home";
	std::string tools = top / "tools";
	std::string record = top / "record";
	RunOptions opt;

	InstallerScene();
	void set(const std::string &name, const std::string &value);
	void unset(const std::string &name);
	// run: the installer prog with args, as opt says; no input.
	RunResult run(const std::string &prog, const std::vector<std::string> &args) const;
	// vn_called: the package's command has written its record.
	bool vn_called() const { return path_exists(record); }
};

// wait_line: what an installer says before it unpacks in dir.
std::string wait_line(const std::string &dir);

// tmpdir_of: the directory the wait line at the start of err names.
// Return: "" when err does not start with a whole wait line.
std::string tmpdir_of(const std::string &err);

#endif
