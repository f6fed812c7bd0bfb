#ifndef TARNWICK_TESTS_TESTADDRESSES_H
#define TARNWICK_TESTS_TESTADDRESSES_H

#include <QByteArray>
#include <QHostAddress>
#include <QString>

// Loopback addresses of this test process alone. The process claims a block
// 127.B.0.0/16 at its first call and holds it until it ends, so two test runs
// side by side (two build trees, the gcc and the sanitizer suites) never bind
// the same address: the gateways' port is fixed at 20001, so the address is
// the only thing that can keep two fake gateways apart.
//
//   TestNet::address(41, 2)      "127.B.41.2"
//   TestNet::prefix(121)         "127.B.121", for the fixtures that add ".1", ".2"
//
// A child process started by the test inherits the block through the
// environment and uses it without claiming one of its own.
namespace TestNet {

int block();
QString prefix(int third);
QString address(int third, int fourth);
QHostAddress host(int third, int fourth);
QByteArray addressBytes(int third, int fourth);

} // namespace TestNet

#endif
