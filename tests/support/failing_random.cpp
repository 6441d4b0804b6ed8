// A replaced RAND_METHOD is the one way left in OpenSSL 3 to make RAND_bytes
// fail on demand; it is deprecated, but still honoured before the DRBG.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "support/failing_random.h"

#include <atomic>
#include <stdexcept>

#include <openssl/rand.h>

namespace tolvan::test {

namespace {

std::atomic<int> g_requests{0};

int refuse_bytes(unsigned char*, int) {
    g_requests.fetch_add(1);
    return 0;
}
int not_seeded() { return 0; }

const RAND_METHOD kRefusing = {
    nullptr,       // seed
    refuse_bytes,  // bytes
    nullptr,       // cleanup
    nullptr,       // add
    refuse_bytes,  // pseudorand
    not_seeded,    // status
};

}  // namespace

FailingRandom::FailingRandom() : previous_(RAND_get_rand_method()) {
    g_requests = 0;
    if (RAND_set_rand_method(&kRefusing) != 1) throw std::runtime_error("cannot replace OpenSSL's random method");
}

FailingRandom::~FailingRandom() { RAND_set_rand_method(static_cast<const RAND_METHOD*>(previous_)); }

int FailingRandom::requests() const { return g_requests.load(); }

}  // namespace tolvan::test
