#include "TlsLibrary.h"

#include <openssl/crypto.h>

void keepTlsStateUntilExit() {
    // OpenSSL's first initialisation decides whether it registers its exit handler; Qt's later
    // ones then register none.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}
