// The runner's self-test as a program of its own: run it with no argument,
// or with a command line that must exit with 7.
#include "utils/system.h"

int
main(int ac, char **av)
{
	return popensystem_main(ac, av);
}
