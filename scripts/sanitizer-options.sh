# Sourced by scripts/test.sh and scripts/sanitizers.sh: how the sanitizer
# runtimes behave in the test runs. Each runtime reads only its own variable,
# so all are set for every program, sanitized or not.
# Every report fails its test: UBSan does not recover (the build also says
# -fno-sanitize-recover) and ASan stops at the first error; LeakSanitizer
# ends a program that leaked with an error status at its exit, and
# ThreadSanitizer reports every race and ends its program with one. A report
# inside Qt or MariaDB's client library is suppressed in tests/sanitizers/
# (one line of reason each); any other report is a fault to mend at its cause.
supp=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/sanitizers
# new_delete_type_mismatch=0: Qt WebEngine (Chromium) frees with sized
# deletes of another size inside ~WebContentsAdapter, a report that no
# suppression file can take.
# The allocator's settings cost no report: a quarantine of 32 MiB (a freed
# block is still held back for a late use, for a shorter while than the
# default 256 MiB), new blocks not filled with a pattern, and freed memory
# kept rather than handed back to the system at every turn. Measured on the
# restore fault test (one core): 648 s with the defaults, 454 s with these,
# mostly the kernel's time in page faults and TLB flushes.
# malloc_context_size=8: a block's allocation and release are remembered
# with 8 frames of their stacks, not 30 (the faulting access itself is
# always reported whole). Unwinding 30 frames at every malloc and free was
# a fifth of the tests' time: one share of the server tests took 98-111 s
# with 30 frames and 77-86 s with 8, on one core.
export ASAN_OPTIONS="check_initialization_order=1:detect_leaks=1:new_delete_type_mismatch=0:quarantine_size_mb=32:thread_local_quarantine_size_kb=256:max_malloc_fill_size=0:allocator_release_to_os_interval_ms=-1:malloc_context_size=8"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:print_suppressions=0:second_deadlock_stack=1"
unset supp
