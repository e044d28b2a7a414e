// A self-signed certificate and key made at run time for loopback TLS servers in tests. Nothing
// trusts it: a client must be told to accept it (or to ignore certificate errors).
#pragma once

#include <QSslConfiguration>
#include <QStringList>

namespace palomet::test {

// A server configuration with a fresh P-256 key and a certificate for these DNS names (and for
// the address 127.0.0.1 unless `forLoopbackAddress` is false), valid from an hour ago for two
// days.
QSslConfiguration selfSignedServerConfiguration(const QStringList &dnsNames,
                                                bool forLoopbackAddress = true);

} // namespace palomet::test
