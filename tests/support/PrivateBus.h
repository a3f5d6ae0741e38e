#pragma once

#include <QProcess>
#include <QString>

#include "support/TestSupport.h"

namespace testing_support {

// A D-Bus session bus of its own (a real dbus-daemon) on which no Secret
// Service answers: either the bus knows of none, or it knows one that never
// comes up, as a keyring that cannot start. Programs given its address see
// the session as a desktop without a working keyring would show it.
class PrivateBus {
public:
    enum class Keyring { none, neverStarts };

    explicit PrivateBus(Keyring keyring);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The bus's address for DBUS_SESSION_BUS_ADDRESS; empty when it did not start.
    QString address() const { return address_; }

private:
    TempDir dir_;
    QProcess daemon_;
    QString address_;
};

} // namespace testing_support
