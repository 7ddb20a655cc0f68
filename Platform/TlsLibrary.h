#pragma once

// OpenSSL, which Qt's TLS runs on, frees its shared state from an exit handler unless told not to
// before its first use. A thread that used TLS (an access manager's, which ends as the application
// object goes; a test server's) still releases its own OpenSSL state after a wait for it has
// returned, so it may do so while the exit handlers run: both then free the same memory and the
// heap is corrupted as the program ends. Called before Qt first uses OpenSSL, this leaves the
// shared state to the end of the process; once OpenSSL has started, a call changes nothing.
void keepTlsStateUntilExit();
