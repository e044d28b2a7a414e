#pragma once

#include <QString>

#include <exception>

namespace palomet {

// What the pairing screen says when a pairing fails: a missing network in words the user can act
// on, else "Pairing failed: " and the error's description.
QString pairingFailureText(std::exception_ptr error);

// What the pairing screen says when a Google-account pairing fails: a sentence of its own for
// the failures the user can act on (sign in, enable account pairing, pick the right emoji, ...),
// else pairingFailureText().
QString gaiaPairingFailureText(std::exception_ptr error);

} // namespace palomet
