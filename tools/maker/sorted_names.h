#ifndef TOOLS_SORTED_NAMES_H
#define TOOLS_SORTED_NAMES_H

// The build tools walk trees in one order, so that the same tree always
// gives the same output.

#include <dirent.h>
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

// read_names: the entries of d but "." and "..", sorted bytewise (a
// std::string compares as unsigned char). Return: false, with errno set,
// when reading d fails.
inline bool
read_names(DIR *d, std::vector<std::string> &names)
{
	errno = 0;
	while (struct dirent *e = readdir(d)) {
		if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
			names.push_back(e->d_name);
		errno = 0;
	}
	if (errno)
		return false;
	std::sort(names.begin(), names.end());
	return true;
}

#endif
