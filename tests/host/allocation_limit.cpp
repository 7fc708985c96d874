// No host test needs more than 64 MiB in one allocation. A larger one means that code
// under test trusts a size it was handed (a hostile entry claiming gigabytes), and
// AddressSanitizer stops the test there instead of letting it run for minutes.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=64"; }
