#include "scene.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

// What the installer reads (the mode, the links, the kept directory, the
// pipe's width, its decompressing children and their splice, the shell), what its runner reads (_NO_SETSID), what it
// hands its package and finds there from an earlier run (_VN_ITOOL_OPATH,
// VN_OLDPATH, VN_NO_GUI_PROMPT), what the test packages act on (VN_EXIT,
// VN_KILL, VN_HANG, VN_LINKDIR), and PWD, which names the test's own
// directory, not the installer's.
const char *const kScrubbed[] = {
    "DISPLAY",   "VN_NOLINKS",      "VN_SAVE_INSTALL", "_VN_NARROW_PIPE", "VN_SHELL",
    "_NO_SETSID", "_VN_ITOOL_OPATH", "VN_OLDPATH",      "VN_NO_GUI_PROMPT", "VN_EXIT",
    "VN_KILL",   "VN_HANG",         "VN_LINKDIR",      "PWD",             "_VN_WORKERS",
    "_VN_NO_SPLICE",
};

const std::string kWaitHead = "Please wait while we unpack in ", kWaitTail = " ...\n";

}  // namespace

InstallerScene::InstallerScene()
{
	for (auto d : {tmp, home, tools})
		EXPECT_EQ(0, mkdir(d.c_str(), 0755)) << d;
	for (auto t : {"mkdir", "cp"})
		EXPECT_EQ(0, symlink((std::string("/bin/") + t).c_str(), (tools + "/" + t).c_str()));
	opt.cwd = home;
	opt.umask = 022;
	opt.setenv = {{"TMPDIR", tmp}, {"PATH", tools}, {"VN_RECORD", record}};
	opt.unsetenv.assign(std::begin(kScrubbed), std::end(kScrubbed));
}

void
InstallerScene::set(const std::string &name, const std::string &value)
{
	std::erase(opt.unsetenv, name);
	opt.setenv[name] = value;
}

void
InstallerScene::unset(const std::string &name)
{
	opt.setenv.erase(name);
	if (std::find(opt.unsetenv.begin(), opt.unsetenv.end(), name) == opt.unsetenv.end())
		opt.unsetenv.push_back(name);
}

RunResult
InstallerScene::run(const std::string &prog, const std::vector<std::string> &args) const
{
	std::vector<std::string> argv{prog};
	argv.insert(argv.end(), args.begin(), args.end());
	return ::run(argv, "", opt);
}

std::string
wait_line(const std::string &dir)
{
	return kWaitHead + dir + kWaitTail;
}

std::string
tmpdir_of(const std::string &err)
{
	size_t end = err.find(kWaitTail);
	if (!err.starts_with(kWaitHead) || end == std::string::npos || end < kWaitHead.size())
		return "";
	return err.substr(kWaitHead.size(), end - kWaitHead.size());
}
