#pragma once

#include <optional>

#include <QString>

// One running copy per session: the application owns a well-known name on the
// D-Bus session bus; a second copy finds the owner's process id through the bus.
namespace SingleInstance {

struct Result {
    bool acquired = false;       // this process now owns the name
    std::optional<qint64> otherPid; // set when another process owns it
    QString problem;             // why the check could not be made (no bus)
};

Result claim(const QString& serviceName);

} // namespace SingleInstance
