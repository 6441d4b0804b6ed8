// Makes OpenSSL's secure random generator fail for as long as the guard lives,
// so the paths taken when the system cannot deliver random bytes are reached.
// Process-wide: no other thread should need random bytes meanwhile.
#pragma once

namespace tolvan::test {

class FailingRandom {
public:
    FailingRandom();
    ~FailingRandom();
    FailingRandom(const FailingRandom&) = delete;
    FailingRandom& operator=(const FailingRandom&) = delete;

    // How often a caller asked for bytes while the guard lived.
    int requests() const;

private:
    const void* previous_;
};

}  // namespace tolvan::test
