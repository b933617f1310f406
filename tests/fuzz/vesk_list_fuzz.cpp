// The archive reader in list mode; see vesk_harness.h for the input layout.

#include "vesk_harness.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_run_reader(data, size, 0);
	return 0;
}
